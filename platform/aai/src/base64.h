// Strict base64 decoding (RFC 4648, standard alphabet).
#pragma once

#include <cstddef>
#include <string>

namespace varn::aai::detail {

// The bytes that `text` encodes. Raises std::invalid_argument, with a
// message that holds nothing of `text`, for anything but canonical padded
// base64: a length that is a multiple of 4, no characters outside the
// alphabet (whitespace included), at most two '=' and only at the end, and
// no bits set beyond the last encoded byte.
std::string decodeBase64(const std::string& text);

// Overwrites `size` bytes at `data` in a way the compiler keeps.
void wipe(void* data, std::size_t size);

}  // namespace varn::aai::detail
