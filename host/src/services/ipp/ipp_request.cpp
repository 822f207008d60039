// Bounded IPP decoding: libcups' ippReadIO with a reader that counts.
#include "services/ipp/ipp_request.h"

#include <algorithm>
#include <cstring>

namespace varn::sorvhost::ipp {

namespace {

// Stands between libcups and the caller's reader: `taken` never passes `limit`, and `overflow`
// lets decodeIpp() tell an oversized request from a malformed one, since libcups reports both as a
// failed read.
struct CountingReader {
  const IppReader* read;
  std::size_t limit;
  std::size_t taken = 0;
  bool overflow = false;
};

// libcups takes a short read for the end of the data, so each call is
// filled whole, or it fails.
ssize_t readCounted(void* context, ipp_uchar_t* buffer, size_t size) {
  auto& reader = *static_cast<CountingReader*>(context);
  // Subtracting cannot wrap because `taken` stays at or below `limit`. The whole call is refused
  // before reading: with limit 100 and 96 taken, a call for 8 fails though 4 would still fit.
  if (size > reader.limit - reader.taken) {
    reader.overflow = true;
    return -1;
  }
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = (*reader.read)(buffer + got, size - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  reader.taken += got;
  return got == 0 ? -1 : static_cast<ssize_t>(got);
}

struct MemorySource {
  const unsigned char* data;
  std::size_t size;
  std::size_t at = 0;
};

ssize_t readMemory(void* context, ipp_uchar_t* buffer, size_t size) {
  auto& source = *static_cast<MemorySource*>(context);
  // `at` never passes `size`, so at the end this gives 0, which readCounted() takes as the end of
  // the data.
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

std::size_t countIn(ipp_t* message, int depth) {
  std::size_t count = 0;
  for (ipp_attribute_t* a = ippFirstAttribute(message); a != nullptr;
       a = ippNextAttribute(message)) {
    const int values = ippGetCount(a);
    // An attribute counts as one even without values, and each value past the first adds one: 0 or
    // 1 values give 1, 3 values give 3.
    count += 1 + static_cast<std::size_t>(values > 1 ? values - 1 : 0);
    // The depth bound keeps nested collections from exhausting the stack; deeper ones still count
    // as values, but their members are not visited.
    if (ippGetValueTag(a) == IPP_TAG_BEGIN_COLLECTION && depth < 64) {
      for (int i = 0; i < values; ++i) {
        // A member is a message of its own, with its own cursor.
        ipp_t* member = ippGetCollection(a, i);
        if (member != nullptr) count += countIn(member, depth + 1);
      }
    }
  }
  return count;
}

}  // namespace

IppMessage decodeIpp(const IppReader& read, const IppLimits& limits,
                     IppDecodeError& error) {
  CountingReader reader{&read, limits.maxRequestBytes};
  IppMessage message(ippNew());
  const ipp_state_t state =
      ippReadIO(&reader, readCounted, 1, nullptr, message.get());
  if (state != IPP_STATE_DATA) {
    error =
        reader.overflow ? IppDecodeError::tooLarge : IppDecodeError::malformed;
    return nullptr;
  }
  // Counted only once the message is fully decoded, so until then the byte limit alone bounds the
  // work.
  if (countAttributes(message.get()) > limits.maxAttributes) {
    error = IppDecodeError::tooMany;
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

std::size_t countAttributes(ipp_t* message) { return countIn(message, 0); }

std::string encodeIpp(ipp_t* message) {
  MemorySink sink;
  // ippWriteIO() resumes from the message's state; one already read or written stands at DATA and
  // would yield no bytes without this reset.
  ippSetState(message, IPP_STATE_IDLE);
  if (ippWriteIO(&sink, writeMemory, 1, nullptr, message) != IPP_STATE_DATA) {
    return std::string();
  }
  // A member is not moved implicitly on return, so without std::move the bytes would be copied.
  return std::move(sink.bytes);
}

}  // namespace varn::sorvhost::ipp
