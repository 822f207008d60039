/*
 * Picks its source at compile time, glibc's allocator counters or Linux's page counts, and keeps
 * no state between calls.
 */
#include "held_memory.h"

#include <cstdio>

#if defined(__GLIBC__) && \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
#include <malloc.h>
#define SORV_BENCH_MALLINFO2 1
#else
#include <unistd.h>
#endif

namespace sorv_bench {

std::size_t heldBytes() {
#if defined(SORV_BENCH_MALLINFO2)
  const struct mallinfo2 info = mallinfo2();
  // Large blocks that malloc maps on their own count only in hblkhd, not in uordblks.
  return info.uordblks + info.hblkhd;
#else
  std::size_t pages = 0;
  std::size_t resident = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%zu %zu", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  // statm counts in pages; a failed open or parse yields 0 bytes.
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

}  // namespace sorv_bench
