// Counts heap allocations per thread, so that each case can report how many
// allocations one call makes through the system and through its floor. The
// program replaces the global operator new for this; every library of the
// process allocates through it.
#pragma once

#include <cstdint>

namespace sorv_bench {

// Allocations made with operator new on the calling thread so far.
std::uint64_t allocationsOnThisThread();

}  // namespace sorv_bench
