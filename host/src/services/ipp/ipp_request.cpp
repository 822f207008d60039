// Bounded IPP decoding: the message read and scanned, then libcups'
// ippReadIO over it.
#include "services/ipp/ipp_request.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "services/ipp/ipp_scan.h"

namespace varn::sorvhost::ipp {

namespace {

struct MemorySource {
  const unsigned char* data;
  std::size_t size;
  std::size_t at = 0;
};

// Copying at most what is left keeps `at` from passing `size`, so the subtraction cannot wrap.
// With the data used up it returns 0, which decodeIpp takes as the end of the input.
ssize_t readMemory(void* context, ipp_uchar_t* buffer, size_t size) {
  auto& source = *static_cast<MemorySource*>(context);
  const std::size_t n = std::min(size, source.size - source.at);
  if (n > 0) std::memcpy(buffer, source.data + source.at, n);
  source.at += n;
  return static_cast<ssize_t>(n);
}

struct MemorySink {
  std::string bytes;
};

ssize_t writeMemory(void* context, ipp_uchar_t* buffer, size_t size) {
  static_cast<MemorySink*>(context)->bytes.append(
      reinterpret_cast<const char*>(buffer), size);
  return static_cast<ssize_t>(size);
}

std::size_t countIn(ipp_t* message) {
  std::size_t count = 0;
  for (ipp_attribute_t* a = ippFirstAttribute(message); a != nullptr;
       a = ippNextAttribute(message)) {
    const int values = ippGetCount(a);
    // Three values count 3, one counts 1, and an attribute with no values, such as a separator,
    // still counts 1.
    count += 1 + static_cast<std::size_t>(values > 1 ? values - 1 : 0);
    if (ippGetValueTag(a) == IPP_TAG_BEGIN_COLLECTION) {
      for (int i = 0; i < values; ++i) {
        // A member is a message of its own, with its own cursor.
        ipp_t* member = ippGetCollection(a, i);
        if (member != nullptr) count += countIn(member);
      }
    }
  }
  return count;
}

}  // namespace

IppMessage decodeIpp(const IppReader& read, const IppLimits& limits,
                     IppDecodeError& error) {
  constexpr std::size_t kStep = 4096;
  std::vector<unsigned char> bytes;
  IppScanner scanner(limits);
  IppScanState state;
  // The scanner resumes at its own offset, so each pass hands it the whole buffer from the start,
  // and the vector may move as it grows. The first pass has no bytes and just asks for more.
  while ((state = scanner.scan(bytes.data(), bytes.size())) ==
         IppScanState::more) {
    // Checked only after the scan wants more, so a message of exactly maxRequestBytes still
    // passes. With a limit of 10000, full reads ask for 4096, 4096 and then 1808 bytes.
    if (bytes.size() >= limits.maxRequestBytes) {
      error = IppDecodeError::tooLarge;
      return nullptr;
    }
    const std::size_t had = bytes.size();
    bytes.resize(had + std::min(kStep, limits.maxRequestBytes - had));
    const ssize_t n = read(bytes.data() + had, bytes.size() - had);
    if (n <= 0) {
      error = IppDecodeError::malformed;
      return nullptr;
    }
    // A short read is normal: the unfilled tail is cut off so that the scanner never takes its
    // zeros for message octets.
    bytes.resize(had + static_cast<std::size_t>(n));
  }
  switch (state) {
    case IppScanState::tooMany:
      error = IppDecodeError::tooMany;
      return nullptr;
    case IppScanState::tooDeep:
      error = IppDecodeError::tooDeep;
      return nullptr;
    case IppScanState::malformed:
      error = IppDecodeError::malformed;
      return nullptr;
    default:
      break;
  }
  MemorySource source{bytes.data(), scanner.end()};
  IppMessage message(ippNew());
  // IPP_STATE_DATA means that libcups reached the end-of-attributes tag; any other state is
  // refused, even though the scan passed.
  if (ippReadIO(&source, readMemory, 1, nullptr, message.get()) !=
      IPP_STATE_DATA) {
    error = IppDecodeError::malformed;
    return nullptr;
  }
  error = IppDecodeError::none;
  return message;
}

IppMessage decodeIppBytes(const unsigned char* data, std::size_t size,
                          const IppLimits& limits, IppDecodeError& error) {
  MemorySource source{data, size};
  const IppReader read = [&source](unsigned char* buffer, size_t room) {
    return readMemory(&source, buffer, room);
  };
  return decodeIpp(read, limits, error);
}

std::size_t countAttributes(ipp_t* message) { return countIn(message); }

std::string encodeIpp(ipp_t* message) {
  MemorySink sink;
  // A message already read or written is left in a later state, from which ippWriteIO would not
  // start again at the header.
  ippSetState(message, IPP_STATE_IDLE);
  if (ippWriteIO(&sink, writeMemory, 1, nullptr, message) != IPP_STATE_DATA) {
    return std::string();
  }
  return std::move(sink.bytes);
}

}  // namespace varn::sorvhost::ipp
