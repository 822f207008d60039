/*
 * Runs every side once per benchmark iteration, summing its thread CPU time and allocations, then
 * publishes both as per-call averages in the state's counters.
 */
#include "paired.h"

#include <time.h>

#include <cstdint>

#include "alloc_count.h"

namespace sorv_bench {
namespace {

// CPU time of the calling thread, in nanoseconds.
double threadNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return 1e9 * static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec);
}

}  // namespace

void measurePaired(benchmark::State& state,
                   const std::vector<PairedSide>& sides, std::size_t batch) {
  const std::size_t count = sides.size();
  std::vector<double> nanoseconds(count, 0.0);
  std::vector<std::uint64_t> allocations(count, 0);
  std::size_t turn = 0;
  for (auto _ : state) {
    for (std::size_t k = 0; k < count; ++k) {
      // Three sides run as 0 1 2, then 1 2 0, then 2 0 1, so none keeps first place.
      const std::size_t side = (turn + k) % count;
      // Read before the clock starts and again after it stops, which keeps the counting out of the
      // time.
      const std::uint64_t allocated = allocationsOnThisThread();
      const double start = threadNanoseconds();
      sides[side].run(batch);
      nanoseconds[side] += threadNanoseconds() - start;
      allocations[side] += allocationsOnThisThread() - allocated;
    }
    turn = (turn + 1) % count;
  }
  // Each iteration makes batch calls per side: 100 iterations of 50 divide by 5000.
  const double calls =
      static_cast<double>(state.iterations()) * static_cast<double>(batch);
  for (std::size_t side = 0; side < count; ++side) {
    state.counters["ns_" + sides[side].name] = nanoseconds[side] / calls;
    state.counters["allocs_" + sides[side].name] =
        static_cast<double>(allocations[side]) / calls;
  }
}

}  // namespace sorv_bench
