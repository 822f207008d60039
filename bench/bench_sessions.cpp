// registerClient plus unregisterClient churn: the time per pair, and the
// memory that each session still holds while it stays listed, which is
// until unregisterServer(). The floor makes and lists an object with the
// same fields and releases them the same way.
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
  }

 private:
  std::shared_ptr<IActiveObject> activeObject_;
  std::string name_;
  std::shared_ptr<void> snmp_;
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
      const auto session =
          std::make_shared<FloorSession>(kClientName, activeObject);
      sessions.push_back(session);
      session->unregister();
    }
    after = heldBytes();
  }
  reportHeldBytes(state, before, after);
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
}

}  // namespace sorv_bench
