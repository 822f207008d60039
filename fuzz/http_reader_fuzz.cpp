// Fuzzes the IPP server's HTTP framing (host/src/services/ipp/
// http_reader.h): requests one after another from whatever bytes, each
// head and body read as the server reads them, the bytes delivered in
// reads of a size the input's first octet picks.
//
// Invariants, for any bytes:
// - no head is taken from more bytes than the bound (and what one read
//   brings past it);
// - a head that is taken has one framing: a length or chunked, never both
//   trusted; one with both or a chunked HTTP/1.0 one never keeps the
//   connection;
// - no body holds more than the bytes given, and reading ends;
// - every request takes at least one octet: no more requests than
//   octets.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "services/ipp/http_reader.h"

using namespace varn::sorvhost::ipp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 64 * (data[0] >= 128 ? 1024 : 1);
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t at = 0;
  HttpBounds bounds;
  bounds.maxHeadBytes = 512;
  bounds.maxChunkLine = 64;
  bounds.maxTrailerBytes = 128;
  HttpReader reader(
      [&](char* buffer, std::size_t room) -> ssize_t {
        const std::size_t n = std::min({room, step, bytes.size() - at});
        std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        return static_cast<ssize_t>(n);
      },
      bounds);
  for (std::size_t requests = 0; requests <= bytes.size(); ++requests) {
    const std::size_t before = at;
    HttpHead head;
    const HttpHeadStatus status = reader.readHead(head);
    if (status == HttpHeadStatus::tooLarge) {
      FUZZ_CHECK(at <= before + bounds.maxHeadBytes + step + 512,
                 "a refused head took %zu bytes", at - before);
    }
    if (status != HttpHeadStatus::ok) return 0;
    FUZZ_CHECK(!(head.chunked && head.contentLength),
               "both a length and chunked");
    if (head.conflictingLength || (head.chunked && head.minorVersion == 0)) {
      FUZZ_CHECK(!head.keepAlive, "an untrusted framing kept alive");
    }
    std::size_t body = 0;
    unsigned char piece[7];
    for (;;) {
      const ssize_t n = reader.readBody(piece, sizeof piece);
      if (n <= 0) break;
      body += static_cast<std::size_t>(n);
      FUZZ_CHECK(body <= bytes.size(), "a body longer than the input");
    }
    if (!reader.atBodyEnd()) return 0;
  }
  FUZZ_CHECK(false, "more requests than octets");
  return 0;
}
