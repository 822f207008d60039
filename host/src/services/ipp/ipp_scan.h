// A scan of an encoded IPP message as it arrives, before libcups builds
// anything of it: where it ends, and whether it keeps the request's
// bounds. Every value is counted at every depth of collections (and a
// group repeated, which libcups keeps as a separator), the depth is bounded,
// and no attribute name or text-like value may hold a NUL octet (libcups would
// keep only what comes before it).
//
// One IppScanner per message, on one thread; it keeps only offsets, so
// the cost of a scan is linear in the octets scanned.
#pragma once

#include <cstddef>

#include "services/ipp/ipp_types.h"

namespace varn::sorvhost::ipp {

enum class IppScanState {
  more,       // the message goes on past the octets given so far
  done,       // the message ends at end()
  tooMany,    // more values than maxAttributes
  tooDeep,    // collections nested deeper than maxDepth
  malformed,  // not an IPP message, or a NUL in a name or a text
};

class IppScanner {
 public:
  explicit IppScanner(const IppLimits& limits) : limits_(limits) {}

  // Goes on scanning `bytes`, the message's first `size` octets (the same
  // start as before, grown or not).
  IppScanState scan(const unsigned char* bytes, std::size_t size);
  // The message's length, once scan() said done.
  std::size_t end() const { return at_; }
  // The values counted so far.
  std::size_t values() const { return values_; }

 private:
  IppLimits limits_;
  std::size_t at_ = 8;  // past the version, operation and request-id
  std::size_t values_ = 0;
  std::size_t depth_ = 0;
  bool inGroup_ = false;
  unsigned char group_ = 0;  // the tag of the group the scan is in
};

}  // namespace varn::sorvhost::ipp
