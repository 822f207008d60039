// The SNMP back end stand-in with N observers: one notification, and one
// observer removed and added again, cycling through all of them. A
// notification should grow linearly in N (its time per observer flat), a
// removal and an addition not at all.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "cases.h"
#include "world.h"

namespace sorv_bench {
namespace {

class CountingObserver : public util::InputChannelObserver {
 public:
  ~CountingObserver() override = default;
  void update(int value) override {
    benchmark::DoNotOptimize(value);
    ++updates;
  }
  std::size_t updates = 0;
};

struct Observed {
  explicit Observed(std::size_t n) : observers(n) {
    for (auto& observer : observers) backend.addObserver(&observer);
  }
  ~Observed() {
    for (auto& observer : observers) backend.removeObserver(&observer);
  }
  util::SnmpBackend backend;
  std::vector<CountingObserver> observers;
};

void BM_Notify(benchmark::State& state, std::size_t n) {
  Observed observed(n);
  int value = 0;
  for (auto _ : state) observed.backend.notify(++value);
  // The case's own check: every observer heard every notification.
  for (const auto& observer : observed.observers) {
    if (observer.updates != static_cast<std::size_t>(state.iterations())) {
      state.SkipWithError("an observer missed a notification");
      break;
    }
  }
}

void BM_RemoveAndAdd(benchmark::State& state, std::size_t n) {
  Observed observed(n);
  std::size_t next = 0;
  for (auto _ : state) {
    CountingObserver* observer = &observed.observers[next];
    observed.backend.removeObserver(observer);
    observed.backend.addObserver(observer);
    next = next + 1 == n ? 0 : next + 1;
  }
  if (observed.backend.observerCount() != n) {
    state.SkipWithError("the back end lost an observer");
  }
}

}  // namespace

void registerSnmpBackendCases(const Options& options) {
  for (const std::size_t n : options.observerCounts) {
    const std::string suffix = "/observers:" + std::to_string(n);
    benchmark::RegisterBenchmark(("snmpBackend.notify" + suffix).c_str(),
                                 BM_Notify, n);
    benchmark::RegisterBenchmark(("snmpBackend.remove+add" + suffix).c_str(),
                                 BM_RemoveAndAdd, n);
  }
}

}  // namespace sorv_bench
