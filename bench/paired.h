// Sides of one path measured in one case, in batches that take turns in a
// rotating order, so that every side runs on the same thread, the same CPU,
// the same heap and under the same load at nearly the same moment. Separate
// cases for the sides let anything that differs between two moments of a
// run (the heap state an earlier case left, the CPU the scheduler chose,
// another process's load) show up as a difference between the sides.
//
// Each side's CPU time and heap allocations per call go into the counters
// "ns_<name>" and "allocs_<name>", which bench/table.py reads as the sides
// of the path. Single-threaded; the sides must not raise.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace sorv_bench {

struct PairedSide {
  std::string name;  // "system", "floor", "plain", "bare"
  // Makes `calls` calls of the side's work.
  std::function<void(std::size_t calls)> run;
};

// Times the sides in turns, `batch` calls at a time (aim at about 0.1 ms).
void measurePaired(benchmark::State& state,
                   const std::vector<PairedSide>& sides, std::size_t batch);

}  // namespace sorv_bench
