// Decoding an IPP request with bounds: how much the server reads of one
// request before it gives up, and what it takes apart.
//
// Pure functions over libcups' message type; any thread, no shared state.
// The decoded message is owned by the caller through IppMessage.
#pragma once

#include <cups/ipp.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "services/ipp/ipp_types.h"

namespace varn::sorvhost::ipp {

struct IppDelete {
  void operator()(ipp_t* message) const { ippDelete(message); }
};
using IppMessage = std::unique_ptr<ipp_t, IppDelete>;

enum class IppDecodeError {
  none,
  tooLarge,   // more than maxRequestBytes before the message ended
  tooMany,    // more than maxAttributes attributes or values
  tooDeep,    // collections nested deeper than maxDepth
  malformed,  // not an IPP message, cut short, or a NUL in a name or text
};

// Reads up to `size` bytes into `buffer`: the count read, 0 at the end of
// the data, negative on an error (a timeout among them).
using IppReader = std::function<ssize_t(unsigned char* buffer, size_t size)>;

// Reads one IPP message through `read`, never more than maxRequestBytes,
// and scans it (ipp_scan.h) as it comes, so that libcups decodes only a
// message within the bounds. Returns the message, or null with `error`
// saying why.
IppMessage decodeIpp(const IppReader& read, const IppLimits& limits,
                     IppDecodeError& error);

// The same over bytes in memory (the fuzz target, the tests).
IppMessage decodeIppBytes(const unsigned char* data, std::size_t size,
                          const IppLimits& limits, IppDecodeError& error);

// The attributes and values of `message`, collections' members included.
std::size_t countAttributes(ipp_t* message);

// `message` encoded as it goes on the wire; empty if libcups cannot.
std::string encodeIpp(ipp_t* message);

}  // namespace varn::sorvhost::ipp
