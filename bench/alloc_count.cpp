/*
 * Replaces the program's global operator new and delete with versions over malloc and free, and
 * counts the requests made through new. The four forms of new shown here go through allocate(),
 * which adds to a counter of the calling thread, so two readings taken on one thread differ by the
 * requests made between them there. Direct malloc calls aren't counted.
 */
#include "alloc_count.h"

#include <cstdlib>
#include <new>

namespace {

thread_local std::uint64_t tAllocations = 0;

void* allocate(std::size_t size) {
  // Counted once on entry: retries in the loop add nothing, while a request that fails still
  // counts.
  ++tAllocations;
  // malloc(0) may return null, which the loop would take for exhausted memory.
  if (size == 0) size = 1;
  for (;;) {
    if (void* p = std::malloc(size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

namespace sorv_bench {

std::uint64_t allocationsOnThisThread() { return tAllocations; }

}  // namespace sorv_bench

// The replacements must be visible to the shared libraries, whatever the
// default visibility of this program.
#define SORV_BENCH_REPLACEMENT __attribute__((visibility("default")))

SORV_BENCH_REPLACEMENT void* operator new(std::size_t size) {
  return allocate(size);
}
SORV_BENCH_REPLACEMENT void* operator new[](std::size_t size) {
  return allocate(size);
}
SORV_BENCH_REPLACEMENT void* operator new(std::size_t size,
                                          const std::nothrow_t&) noexcept {
  // A throw leaving a noexcept function would end the program.
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
SORV_BENCH_REPLACEMENT void* operator new[](std::size_t size,
                                            const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
SORV_BENCH_REPLACEMENT void operator delete(void* p) noexcept { std::free(p); }
SORV_BENCH_REPLACEMENT void operator delete[](void* p) noexcept {
  std::free(p);
}
SORV_BENCH_REPLACEMENT void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
SORV_BENCH_REPLACEMENT void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
SORV_BENCH_REPLACEMENT void operator delete(void* p,
                                            const std::nothrow_t&) noexcept {
  std::free(p);
}
SORV_BENCH_REPLACEMENT void operator delete[](void* p,
                                              const std::nothrow_t&) noexcept {
  std::free(p);
}
