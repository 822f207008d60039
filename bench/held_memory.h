// The heap memory the process holds now, to measure what a data structure
// keeps per element.
#pragma once

#include <cstddef>

namespace sorv_bench {

// Bytes allocated and not freed, from the allocator where it tells
// (glibc's mallinfo2), else the process's resident size.
std::size_t heldBytes();

}  // namespace sorv_bench
