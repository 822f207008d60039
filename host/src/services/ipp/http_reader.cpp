// HttpReader: request heads and bodies, as RFC 9112 frames them.
#include "services/ipp/http_reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace varn::sorvhost::ipp {
namespace {

// Enough fields for any client; a head of more is refused as too large,
// so that tiny fields cannot cost more memory than their bytes.
constexpr std::size_t kMaxFields = 128;

// strchr also finds the terminating NUL, so this holds for '\0' too; isToken() rules that out
// itself.
bool isTokenChar(unsigned char c) {
  return std::isalnum(c) != 0 || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return isTokenChar(c) && c != '\0';
  });
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(c));
  return text;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The comma-separated elements of the field values `values`, trimmed,
// empty ones dropped (RFC 9110 5.6.1).
std::vector<std::string> elements(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& value : values) {
    std::size_t at = 0;
    while (at <= value.size()) {
      // With no comma left this is the value's size, and `at` then passes it and ends the loop.
      // "a, ,b" gives "a" and "b".
      const std::size_t comma = std::min(value.find(',', at), value.size());
      std::string element = trimmed(value.substr(at, comma - at));
      if (!element.empty()) out.push_back(std::move(element));
      at = comma + 1;
    }
  }
  return out;
}

// A field value may hold visible characters, blanks and obs-text; no
// control character (a NUL among them).
bool validValue(const std::string& value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

// "HTTP/1.1" and the like: the major and minor digits, or false.
bool parseVersion(const std::string& text, int& major, int& minor) {
  if (text.size() != 8 || text.compare(0, 5, "HTTP/") != 0 ||
      std::isdigit(static_cast<unsigned char>(text[5])) == 0 ||
      text[6] != '.' || std::isdigit(static_cast<unsigned char>(text[7])) == 0)
    return false;
  major = text[5] - '0';
  minor = text[7] - '0';
  return true;
}

// Derives the framing and the connection's fate from the fields.
HttpHeadStatus derive(HttpHead& head) {
  std::vector<std::string> lengths, codings, connection;
  for (const auto& [name, value] : head.fields) {
    if (name == "content-length") lengths.push_back(value);
    if (name == "transfer-encoding") codings.push_back(value);
    if (name == "connection") connection.push_back(value);
    if (name == "expect") head.expectContinue = lower(value) == "100-continue";
  }
  for (const std::string& length : elements(lengths)) {
    // 18 digits always fit in 64 bits, so std::stoull cannot throw. "5, 5" gives two elements that
    // agree and is taken as 5; "5, 6" and "+5" are refused.
    if (length.size() > 18 ||
        !std::all_of(length.begin(), length.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c)) != 0;
        }))
      return HttpHeadStatus::badRequest;
    const std::uint64_t value = std::stoull(length);
    // Repeated lengths must agree (RFC 9112 6.3).
    if (head.contentLength && *head.contentLength != value)
      return HttpHeadStatus::badRequest;
    head.contentLength = value;
  }
  if (!codings.empty()) {
    const std::vector<std::string> list = elements(codings);
    // The chunked coding must come last, since it marks where the body ends. "chunked, gzip" is
    // therefore a bad request, while "gzip, chunked" is well framed but needs a decoder and gets
    // notImplemented.
    if (list.empty() || lower(list.back()) != "chunked")
      return HttpHeadStatus::badRequest;
    if (list.size() != 1) return HttpHeadStatus::notImplemented;
    head.chunked = true;
    if (head.contentLength) head.conflictingLength = true;
    head.contentLength.reset();
  }
  head.keepAlive = head.minorVersion >= 1;
  for (const std::string& option : elements(connection)) {
    const std::string token = lower(option);
    if (token == "close") head.keepAlive = false;
    if (token == "keep-alive" && head.minorVersion == 0) head.keepAlive = true;
  }
  // A framing the reader cannot trust, or a chunked HTTP/1.0 body: answer,
  // then close.
  if (head.conflictingLength || (head.chunked && head.minorVersion == 0))
    head.keepAlive = false;
  return HttpHeadStatus::ok;
}

}  // namespace

// `name` must be in lower case, as readHead() stores the names. Repeated fields are joined in
// their order; an absent field gives nullopt, an empty one an empty string.
std::optional<std::string> HttpHead::field(const std::string& name) const {
  std::optional<std::string> joined;
  for (const auto& [key, value] : fields) {
    if (key != name) continue;
    joined = joined ? *joined + ", " + value : value;
  }
  return joined;
}

// The buffer is at least as large as each line limit, so line() meets its limit before fill()
// finds the buffer full.
HttpReader::HttpReader(Receive receive, HttpBounds bounds)
    : receive_(std::move(receive)),
      bounds_(bounds),
      buffer_(std::max<std::size_t>({bounds.maxHeadBytes, bounds.maxChunkLine,
                                     bounds.maxTrailerBytes, 16 * 1024})) {}

// Moves the unread bytes to the front and reads more behind them. Offsets counted from start_ stay
// right across a call, pointers into the buffer do not. False stands for the stream's end, a read
// error and a full buffer alike.
bool HttpReader::fill() {
  if (start_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (end_ == buffer_.size()) return false;
  const ssize_t n = receive_(buffer_.data() + end_, buffer_.size() - end_);
  if (n <= 0) return false;
  end_ += static_cast<std::size_t>(n);
  return true;
}

// Takes one line that ends in LF or CRLF and returns it without the ending. The limit includes the
// ending: 10 admits 8 characters with CRLF. nullopt with tooLong false means that no more bytes
// came before a line end.
std::optional<std::string> HttpReader::line(std::size_t limit, bool& tooLong) {
  tooLong = false;
  std::size_t scanned = 0;  // from start_, known to hold no line end
  for (;;) {
    const std::size_t window = std::min(end_ - start_, limit);
    const char* from = buffer_.data() + start_;
    // Only bytes that arrived since the last pass are searched, so a line that trickles in is not
    // scanned from its start each time.
    const void* found =
        window > scanned ? std::memchr(from + scanned, '\n', window - scanned)
                         : nullptr;
    if (found != nullptr) {
      const std::size_t length =
          static_cast<std::size_t>(static_cast<const char*>(found) - from);
      std::string text(from, length);
      start_ += length + 1;
      consumed_ += length + 1;
      if (!text.empty() && text.back() == '\r') text.pop_back();
      return text;
    }
    scanned = window;
    if (window >= limit) {
      tooLong = true;
      return std::nullopt;
    }
    if (!fill()) return std::nullopt;
  }
}

// Reads the request line and the fields, then sets body_ for readBody(). Buffered bytes are kept,
// so a pipelined request is found there; the previous body must have been read to its end, or its
// rest would be parsed as a request line.
HttpHeadStatus HttpReader::readHead(HttpHead& head) {
  head = HttpHead();
  body_ = Body::none;
  malformed_ = false;
  std::size_t budget = bounds_.maxHeadBytes;
  bool started = false;
  // Reads the next line of the head against the budget.
  const auto next = [&](std::string& text, HttpHeadStatus& status) {
    // An end before the first byte is how an idle connection finishes (closed); once a byte has
    // come, an end is broken.
    if (!started && start_ == end_ && !fill()) {
      status = HttpHeadStatus::closed;
      return false;
    }
    started = true;
    const std::size_t before = consumed_;
    bool tooLong = false;
    std::optional<std::string> got = line(budget, tooLong);
    if (!got) {
      status = tooLong ? HttpHeadStatus::tooLarge : HttpHeadStatus::broken;
      return false;
    }
    // One budget covers the whole head, line ends included, so many short lines are bounded like a
    // single long one. At 0 the next line() reports tooLong.
    budget -= std::min(budget, consumed_ - before);
    if (got->find('\r') != std::string::npos) {
      status = HttpHeadStatus::badRequest;  // a bare CR
      return false;
    }
    text = std::move(*got);
    return true;
  };
  HttpHeadStatus status = HttpHeadStatus::ok;
  std::string text;
  // Empty lines before the request line are ignored (RFC 9112 2.2), and
  // counted.
  do {
    if (!next(text, status)) return status;
  } while (text.empty());
  const std::size_t space1 = text.find(' ');
  const std::size_t space2 =
      space1 == std::string::npos ? space1 : text.find(' ', space1 + 1);
  // Exactly two spaces are allowed. "POST /ipp/print HTTP/1.1" has them at 4 and 15, which leaves
  // 4 characters for the method and 15 - 4 - 1 = 10 for the target.
  if (space2 == std::string::npos ||
      text.find(' ', space2 + 1) != std::string::npos)
    return HttpHeadStatus::badRequest;
  head.method = text.substr(0, space1);
  head.target = text.substr(space1 + 1, space2 - space1 - 1);
  int major = 0, minor = 0;
  if (!isToken(head.method) || head.target.empty() ||
      !validValue(head.target) ||
      !parseVersion(text.substr(space2 + 1), major, minor))
    return HttpHeadStatus::badRequest;
  if (major != 1) return HttpHeadStatus::badVersion;
  head.minorVersion = minor == 0 ? 0 : 1;
  for (;;) {
    if (!next(text, status)) return status;
    if (text.empty()) break;
    // An obsolete line folding, or blanks before the colon: refused
    // (RFC 9112 5.1, 5.2).
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return HttpHeadStatus::badRequest;
    std::string name = text.substr(0, colon);
    if (!isToken(name)) return HttpHeadStatus::badRequest;
    std::string value = trimmed(text.substr(colon + 1));
    if (!validValue(value)) return HttpHeadStatus::badRequest;
    if (head.fields.size() == kMaxFields) return HttpHeadStatus::tooLarge;
    head.fields.emplace_back(lower(std::move(name)), std::move(value));
  }
  status = derive(head);
  if (status != HttpHeadStatus::ok) return status;
  if (head.chunked) {
    body_ = Body::chunkSize;
  } else if (head.contentLength && *head.contentLength > 0) {
    body_ = Body::length;
    remaining_ = *head.contentLength;
  } else {
    body_ = Body::done;
  }
  return HttpHeadStatus::ok;
}

// Buffered bytes go first, then reads go straight to the caller's buffer. readBody() caps `size`
// at what the body still holds, so nothing of the next request is taken.
ssize_t HttpReader::take(unsigned char* buffer, std::size_t size) {
  if (start_ < end_) {
    const std::size_t n = std::min(size, end_ - start_);
    std::memcpy(buffer, buffer_.data() + start_, n);
    start_ += n;
    return static_cast<ssize_t>(n);
  }
  return receive_(reinterpret_cast<char*>(buffer), size);
}

// Checks the form of the trailer fields up to the empty line and drops them. On false, malformed_
// tells the cases apart: set for a line too long or ill-formed, clear when the stream ended.
bool HttpReader::readTrailer() {
  std::size_t budget = bounds_.maxTrailerBytes;
  for (;;) {
    bool tooLong = false;
    const std::size_t before = consumed_;
    std::optional<std::string> got = line(budget, tooLong);
    if (!got) {
      malformed_ = tooLong;
      return false;
    }
    budget -= std::min(budget, consumed_ - before);
    if (got->empty()) return true;
    if (!validValue(*got) || got->front() == ' ' || got->front() == '\t' ||
        got->find(':') == std::string::npos) {
      malformed_ = true;
      return false;
    }
  }
}

bool HttpReader::readChunkSize() {
  bool tooLong = false;
  std::optional<std::string> got = line(bounds_.maxChunkLine, tooLong);
  if (!got) {
    malformed_ = tooLong;
    return false;
  }
  std::size_t digits = 0;
  std::uint64_t size = 0;
  while (digits < got->size() &&
         std::isxdigit(static_cast<unsigned char>((*got)[digits])) != 0) {
    const char c = static_cast<char>(std::tolower((*got)[digits]));
    size = size * 16 +
           static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    ++digits;
  }
  // Up to 15 hex digits; then nothing, or extensions after blanks and ';'
  // (ignored).
  const std::string rest = trimmed(got->substr(digits));
  // 15 digits fill at most 60 bits. A longer run may have wrapped `size` in the loop, but it is
  // refused here before `size` is used.
  if (digits == 0 || digits > 15 || !validValue(*got) ||
      got->find('\r') != std::string::npos ||
      (!rest.empty() && rest.front() != ';')) {
    malformed_ = true;
    return false;
  }
  // Size 0 marks the last chunk. The trailer is consumed before the body counts as done, so that
  // the next readHead() starts at the next request.
  if (size == 0) {
    if (!readTrailer()) return false;
    body_ = Body::done;
    return true;
  }
  body_ = Body::chunkData;
  remaining_ = size;
  return true;
}

// Works as a state machine: chunkSize leads to chunkData, that to chunkEnd and back to chunkSize,
// until a size of 0 gives done. It returns as soon as it has some data, often less than `size`;
// for a `size` above 0, a result of 0 means the body's end.
ssize_t HttpReader::readBody(unsigned char* buffer, std::size_t size) {
  for (;;) {
    switch (body_) {
      case Body::none:
      case Body::done:
        return 0;
      case Body::length:
      case Body::chunkData: {
        // Lets atBodyEnd() stop at the next data without taking it; otherwise a read of 0 bytes
        // would look like a stream that ended within the body.
        if (size == 0) return 0;
        const ssize_t n =
            take(buffer, static_cast<std::size_t>(
                             std::min<std::uint64_t>(size, remaining_)));
        if (n <= 0) return -1;  // the stream ended within the body
        remaining_ -= static_cast<std::uint64_t>(n);
        if (remaining_ == 0)
          body_ = body_ == Body::length ? Body::done : Body::chunkEnd;
        return n;
      }
      case Body::chunkEnd: {
        bool tooLong = false;
        // Two bytes have room for just the CRLF, or a lone LF, after a chunk's data; anything else
        // means the data did not end where its size said.
        std::optional<std::string> got = line(2, tooLong);
        if (!got || !got->empty()) {
          malformed_ = got.has_value() || tooLong;
          return -1;
        }
        body_ = Body::chunkSize;
        break;
      }
      case Body::chunkSize:
        if (!readChunkSize()) return -1;
        break;
    }
  }
}

// Tells whether the body is over without taking any data. After a chunk's data the closing 0 chunk
// may still be unread, so the chunkEnd and chunkSize states have to read, and may block, to find
// out. False covers both data still to come and a failure.
bool HttpReader::atBodyEnd() {
  unsigned char none = 0;
  switch (body_) {
    case Body::none:
    case Body::done:
      return true;
    case Body::length:
    case Body::chunkData:
      // Both states are entered only with remaining_ above 0 and left when it reaches 0, so data
      // is still due.
      return false;
    case Body::chunkEnd:
    case Body::chunkSize:
      // Reads up to the next chunk's data, or through the trailer.
      if (readBody(&none, 0) < 0) return false;
      return body_ == Body::done;
  }
  return false;
}

}  // namespace varn::sorvhost::ipp
