// Sessions over a host's life. registerClient plus unregisterClient churn:
// the time per pair against a floor that makes, lists, ends and drops an
// object with a session's fields the same way, and the memory the churn
// still holds after 1,000 up to 10,000,000 pairs (flat when ended sessions
// are dropped). And unregisterServer() with N live sessions: its time per
// session.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "activeobject/IObjectFactory.h"
#include "cases.h"
#include "held_memory.h"
#include "world.h"

namespace sorv_bench {
namespace {

using varn::activeobject::IActiveObject;

const std::string kClientName = "bench-client";

void reportHeldBytes(benchmark::State& state, std::size_t before,
                     std::size_t after) {
  const double held = after > before ? static_cast<double>(after - before) : 0;
  state.counters["held_bytes"] = held;
  state.counters["bytes_per_session"] =
      held / static_cast<double>(state.iterations());
}

void BM_ChurnSystem(benchmark::State& state) {
  world();
  // The server as the host has it: the current instance, or a new one after
  // an earlier run tore it down.
  const std::shared_ptr<sorvi::ISorv> server = startServer();
  const std::size_t before = heldBytes();
  std::size_t after = 0;
  {
    AllocationMeter meter(state);
    for (auto _ : state) {
      const std::shared_ptr<sorvi::IServerSession> session =
          server->registerClient(kClientName);
      session->unregisterClient();
    }
    after = heldBytes();
  }
  reportHeldBytes(state, before, after);
  stopServer(server);
}

// A session by hand: the fields a session holds, in a polymorphic object.
class FloorSession {
 public:
  FloorSession(const std::string& name, std::shared_ptr<IActiveObject> object)
      : activeObject_(std::move(object)), name_(name) {}
  virtual ~FloorSession() = default;
  void unregister() {
    snmp_.reset();
    activeObject_.reset();
    ended_ = true;
  }
  bool ended() const { return ended_; }

 private:
  std::shared_ptr<IActiveObject> activeObject_;
  std::string name_;
  std::shared_ptr<void> snmp_;
  bool ended_ = false;
};

void BM_ChurnFloor(benchmark::State& state) {
  const std::shared_ptr<IActiveObject> activeObject =
      varn::activeobject::IObjectFactory::GetObjectFactory()
          ->createActiveObject("SorvServer");
  std::vector<std::shared_ptr<FloorSession>> sessions;
  const std::size_t before = heldBytes();
  std::size_t after = 0;
  {
    AllocationMeter meter(state);
    for (auto _ : state) {
      // As registerClient: the ended sessions leave the list, the new one
      // joins it.
      std::vector<std::shared_ptr<FloorSession>> ended;
      auto kept = sessions.begin();
      for (auto& listed : sessions) {
        if (listed->ended()) {
          ended.push_back(std::move(listed));
        } else {
          if (&*kept != &listed) *kept = std::move(listed);
          ++kept;
        }
      }
      sessions.erase(kept, sessions.end());
      const auto session =
          std::make_shared<FloorSession>(kClientName, activeObject);
      sessions.push_back(session);
      ended.clear();
      session->unregister();
    }
    after = heldBytes();
  }
  reportHeldBytes(state, before, after);
}

// The heap that N pairs leave held, through the system only.
void BM_ChurnHeld(benchmark::State& state) {
  world();
  const std::shared_ptr<sorvi::ISorv> server = startServer();
  const std::size_t before = heldBytes();
  for (auto _ : state) {
    const std::shared_ptr<sorvi::IServerSession> session =
        server->registerClient(kClientName);
    session->unregisterClient();
  }
  const std::size_t after = heldBytes();
  state.counters["held_bytes"] =
      after > before ? static_cast<double>(after - before) : 0;
  stopServer(server);
}

// unregisterServer() with `live` sessions listed, timed alone: each
// iteration registers them first, untimed.
void BM_UnregisterServer(benchmark::State& state, std::size_t live) {
  world();
  double seconds = 0;
  for (auto _ : state) {
    const std::shared_ptr<sorvi::ISorv> server = startServer();
    std::vector<std::shared_ptr<sorvi::IServerSession>> clients;
    clients.reserve(live);
    for (std::size_t i = 0; i < live; ++i) {
      clients.push_back(server->registerClient(kClientName));
    }
    // The clients let go of their handles: the tear-down releases the last.
    clients.clear();
    const auto start = std::chrono::steady_clock::now();
    stopServer(server);
    const std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    seconds += took.count();
  }
  state.counters["ns_per_session"] =
      1e9 * seconds /
      (static_cast<double>(state.iterations()) * static_cast<double>(live));
}

}  // namespace

void registerSessionCases(const Options& options) {
  const auto registrations =
      static_cast<benchmark::IterationCount>(options.registrations);
  benchmark::RegisterBenchmark("registerClient+unregisterClient/system",
                               BM_ChurnSystem)
      ->Iterations(registrations);
  benchmark::RegisterBenchmark("registerClient+unregisterClient/floor",
                               BM_ChurnFloor)
      ->Iterations(registrations);
  for (const std::size_t pairs : options.churnPairs) {
    benchmark::RegisterBenchmark(
        ("churn.held/pairs:" + std::to_string(pairs)).c_str(), BM_ChurnHeld)
        ->Iterations(static_cast<benchmark::IterationCount>(pairs));
  }
  for (const std::size_t live : options.liveSessions) {
    benchmark::RegisterBenchmark(
        ("unregisterServer/live:" + std::to_string(live)).c_str(),
        BM_UnregisterServer, live)
        ->UseManualTime()
        ->Iterations(3);
  }
}

}  // namespace sorv_bench
