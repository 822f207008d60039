// HttpReader: the requests of one HTTP/1.1 connection, read from its
// bytes with bounds: the request head (request line and fields) and each
// body, by Content-Length or chunked.
//
// The head is held whole in memory, at most HttpBounds::maxHeadBytes of
// it, repeated fields and empty lines before the request line counted;
// past that the head is refused (431) before more is read, so what a
// client sends costs no more memory than the bound. A chunked body's chunk
// lines and trailer have bounds of their own. Fields are kept as sent
// (names lower-cased); repeated ones are joined on demand.
//
// Ownership: the reader owns its buffer; `receive` is the connection's
// and is called on the caller's thread only. Not thread-safe: one reader
// per connection, used by its thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varn::sorvhost::ipp {

struct HttpBounds {
  // The request line, the fields and the line ends, all of them.
  std::size_t maxHeadBytes = 16 * 1024;
  // A chunk's size line (with its extensions), and a chunked body's
  // trailer fields in all.
  std::size_t maxChunkLine = 1024;
  std::size_t maxTrailerBytes = 4 * 1024;
};

// How reading a head ended.
enum class HttpHeadStatus {
  ok,
  closed,         // the stream ended or failed before a byte of a head
  broken,         // the stream ended or failed within a head
  badRequest,     // 400: not HTTP/1.x framing
  tooLarge,       // 431: past maxHeadBytes
  badVersion,     // 505: HTTP/2 and later, or before 1.0
  notImplemented  // 501: a transfer coding other than chunked
};

struct HttpHead {
  std::string method;  // as sent, case-sensitive (RFC 9110 9.1)
  std::string target;
  int minorVersion = 1;  // HTTP/1.0 or HTTP/1.1
  // Names lower-cased, values without surrounding blanks, in their order.
  std::vector<std::pair<std::string, std::string>> fields;

  // Derived from the fields as they came.
  std::optional<std::uint64_t> contentLength;
  bool chunked = false;
  // Both Content-Length and Transfer-Encoding: the connection closes
  // after the answer, as neither can be trusted to end the message.
  bool conflictingLength = false;
  bool expectContinue = false;
  // Whether the client keeps the connection after this exchange: HTTP/1.1
  // unless it says close, HTTP/1.0 only when it says keep-alive.
  bool keepAlive = true;

  // The field `name` (lower case): repeated lines joined with ", ";
  // nothing when absent.
  std::optional<std::string> field(const std::string& name) const;
};

class HttpReader {
 public:
  // Reads up to `size` bytes: the count, 0 at the end of the stream,
  // negative on an error.
  using Receive = std::function<ssize_t(char* buffer, std::size_t size)>;

  HttpReader(Receive receive, HttpBounds bounds);

  // Whether bytes wait in the reader's buffer (a pipelined request).
  bool buffered() const { return start_ < end_; }

  // Reads the next request's head. On ok the body, if any, is next.
  HttpHeadStatus readHead(HttpHead& head);

  // Reads the current body: up to `size` bytes, 0 at its end, negative
  // when the stream failed or the chunked framing is broken (malformed()
  // then says so).
  ssize_t readBody(unsigned char* buffer, std::size_t size);
  bool malformed() const { return malformed_; }

  // Whether the current body has been read to its end, reading the next
  // chunk's size line (and the trailer after the last chunk) when the
  // body is chunked and a chunk has just ended. False when more data
  // follows, or on an error.
  bool atBodyEnd();

 private:
  bool fill();  // more bytes into the buffer; false at the end or an error
  // The next line of at most `limit` bytes (its end included), without
  // its end; nothing at the end of the stream, on an error, or when it is
  // longer (`tooLong` then).
  std::optional<std::string> line(std::size_t limit, bool& tooLong);
  bool readChunkSize();  // the next chunk's size line, and the trailer
  bool readTrailer();
  ssize_t take(unsigned char* buffer, std::size_t size);

  Receive receive_;
  HttpBounds bounds_;
  std::vector<char> buffer_;
  std::size_t start_ = 0, end_ = 0;
  std::size_t consumed_ = 0;  // line bytes taken so far, their ends too

  enum class Body { none, length, chunkData, chunkEnd, chunkSize, done };
  Body body_ = Body::none;
  std::uint64_t remaining_ = 0;
  bool malformed_ = false;
};

}  // namespace varn::sorvhost::ipp
