// The benchmark cases. Each path is registered twice: "<path>/system" goes
// through the system, "<path>/floor" does the same work directly; a third,
// "<path>/peer", times an outside implementation of the same job; a fourth,
// "<path>/bare", a floor that does less than a correct path must (shown for
// comparison with earlier runs); a fifth, "<path>/plain", the floor of the
// plain steps, without what the system adds to them. Sides measured in
// turns in one case (paired.h) are one case, "<path>/paired". The script
// scripts/bench pairs them by path.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "alloc_count.h"
#include "options.h"

namespace sorv_bench {

void registerForwardedCases();
void registerAlertCases(const Options& options);
void registerSettingsCases(const Options& options);
void registerUpdateCases();
void registerChannelCases();
void registerPasswordCases();
void registerSessionCases(const Options& options);
void registerSnmpBackendCases(const Options& options);
void registerStoreCases(const Options& options);

// Writes the settings cases' keys and values into the store again, after a
// case has replaced the store.
void restoreSettingsKeys();

// Reports, as the counter "allocs", the heap allocations per iteration that
// the calling thread made while the meter lived. Make it just before the
// timed loop.
class AllocationMeter {
 public:
  explicit AllocationMeter(benchmark::State& state)
      : state_(state), start_(allocationsOnThisThread()) {}
  ~AllocationMeter() {
    state_.counters["allocs"] = benchmark::Counter(
        static_cast<double>(allocationsOnThisThread() - start_),
        benchmark::Counter::kAvgIterations);
  }
  AllocationMeter(const AllocationMeter&) = delete;
  AllocationMeter& operator=(const AllocationMeter&) = delete;

 private:
  benchmark::State& state_;
  std::uint64_t start_;
};

// The name of one side of a path: "<path>/<side>".
inline std::string caseName(const std::string& path, const char* side) {
  return path + "/" + side;
}

}  // namespace sorv_bench
