// HttpReader over bytes in memory, each case delivered whole and one octet
// per read (so that no line, chunk or bound may depend on how the bytes
// arrive): what a head says, what a body holds, and where the next
// request begins.
#include "services/ipp/http_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace varn::sorvhost::ipp::test {
namespace {

// A reader over `bytes`, `step` octets per read at most.
HttpReader readerOf(const std::string& bytes, std::size_t step,
                    std::size_t& at) {
  // The reader keeps references to bytes and at, so both must outlive it. The caller reads at to
  // see how much was taken.
  return HttpReader(
      [&bytes, step, &at](char* buffer, std::size_t size) -> ssize_t {
        // With nothing left this is 0, which the reader takes as the end of the connection.
        const std::size_t n = std::min({size, step, bytes.size() - at});
        std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        return static_cast<ssize_t>(n);
      },
      HttpBounds{});
}

// The whole body, read in pieces of 5; "<error>" when reading it failed.
std::string bodyOf(HttpReader& reader) {
  std::string body;
  unsigned char piece[5];
  for (;;) {
    const ssize_t n = reader.readBody(piece, sizeof piece);
    // What was read before the failure is thrown away, so a case expects either a full body or
    // "<error>".
    if (n < 0) return "<error>";
    if (n == 0) return body;
    body.append(reinterpret_cast<char*>(piece), static_cast<std::size_t>(n));
  }
}

TEST(HttpReaderTest, HeadsAndBodiesAsTheyAreFramed) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string body;  // as read, or "<error>"
    bool keepAlive;
    bool conflicting;
  };
  // This follows each case's bytes. A reader that took too much or too little of the body would
  // not find this request whole.
  const std::string next = "GET /next HTTP/1.1\r\n\r\n";
  // In the chunked case "3;x=y" brings "hel" and "2" brings "lo", and neither the extension nor
  // the trailer field reaches the body. With both lengths given, the chunk's 2 octets count and
  // not the 99, and the connection is not to be kept.
  const std::vector<Case> cases = {
      {"Content-Length", "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
       "hello", true, false},
      {"no body", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "", true, false},
      {"chunked, with extensions and a trailer",
       "POST /a HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n"
       "3;x=y\r\nhel\r\n2\r\nlo\r\n0\r\nX-T: 1\r\n\r\n",
       "hello", true, false},
      {"chunked, with bare line ends",
       "POST /a HTTP/1.1\nTransfer-Encoding: chunked\n\n5\nhello\n0\n\n",
       "hello", true, false},
      {"the same length twice",
       "POST /a HTTP/1.1\r\nContent-Length: 2, 2\r\nContent-Length: "
       "2\r\n\r\nhi",
       "hi", true, false},
      {"both lengths: chunked is read, then close",
       "POST /a HTTP/1.1\r\nContent-Length: 99\r\nTransfer-Encoding: "
       "chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n",
       "hi", false, true},
      {"HTTP/1.0", "POST /a HTTP/1.0\r\nContent-Length: 2\r\n\r\nhi", "hi",
       false, false},
      {"HTTP/1.0 keep-alive",
       "POST /a HTTP/1.0\r\nConnection: Keep-Alive\r\nContent-Length: "
       "2\r\n\r\nhi",
       "hi", true, false},
      {"Connection: close among others",
       "GET / HTTP/1.1\r\nConnection: TE, close\r\n\r\n", "", false, false},
      {"a chunk's data without its line end",
       "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhiX\r\n0"
       "\r\n\r\n",
       "<error>", true, false},
  };
  // A step of 1 splits every line end and chunk size across reads. A step of 1048576 brings the
  // whole case, next request included, in one read, so the reader must hold the surplus back.
  for (const std::size_t step : {std::size_t{1}, std::size_t{1} << 20}) {
    for (const Case& c : cases) {
      const std::string bytes = c.bytes + next;
      std::size_t at = 0;
      HttpReader reader = readerOf(bytes, step, at);
      HttpHead head;
      ASSERT_EQ(reader.readHead(head), HttpHeadStatus::ok)
          << c.what << " step " << step;
      EXPECT_EQ(bodyOf(reader), c.body) << c.what << " step " << step;
      // This comes from the head alone: the case with the broken chunk still expects true, though
      // its body fails.
      EXPECT_EQ(head.keepAlive, c.keepAlive) << c.what << " step " << step;
      EXPECT_EQ(head.conflictingLength, c.conflicting) << c.what;
      // After a framing error nobody can tell where the next request starts, so the checks below
      // do not apply.
      if (c.body == "<error>") {
        EXPECT_TRUE(reader.malformed()) << c.what;
        continue;
      }
      EXPECT_TRUE(reader.atBodyEnd()) << c.what;
      // The next request starts right after the body.
      HttpHead second;
      // This runs even where keepAlive is false: the reader only reports that, and closing is left
      // to its user.
      ASSERT_EQ(reader.readHead(second), HttpHeadStatus::ok) << c.what;
      EXPECT_EQ(second.target, "/next") << c.what << " step " << step;
      // The bytes end exactly between two requests, which is closed. An end inside a head is
      // broken, as the next test shows.
      EXPECT_EQ(reader.readHead(second), HttpHeadStatus::closed) << c.what;
    }
  }
}

TEST(HttpReaderTest, RefusedHeadsSayWhy) {
  struct Case {
    const char* what;
    std::string bytes;
    HttpHeadStatus status;
  };
  // Each field line is 13 octets, so the loop ends just past 17408 octets, above the 16 KiB bound
  // checked below.
  std::string repeated = "GET / HTTP/1.1\r\n";
  while (repeated.size() < 17 * 1024) repeated += "Accept: */*\r\n";
  static constexpr char kNul[] = "GET / HTTP/1.1\r\nX: a\0b\r\n\r\n";
  // The length is given because a string built from the pointer alone would stop at the NUL
  // inside. The 1 taken off is the literal's own terminator.
  const std::string withNul(kNul, sizeof kNul - 1);
  std::string many = "GET / HTTP/1.1\r\n";
  // These 129 lines come to only about 1.2 KiB, so it is the number of fields that is refused
  // here, not their size.
  for (int i = 0; i < 129; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
  // The two transfer codings differ in kind. "gzip, chunked" has a clear end but a coding the
  // reader does not do, so it is notImplemented. With chunked not last the body's end cannot be
  // told, so that is badRequest.
  const std::vector<Case> cases = {
      {"nothing", "", HttpHeadStatus::closed},
      {"half a head", "GET / HTTP/1.1\r\nHost:", HttpHeadStatus::broken},
      {"no version", "GET /\r\n\r\n", HttpHeadStatus::badRequest},
      {"two blanks", "GET  / HTTP/1.1\r\n\r\n", HttpHeadStatus::badRequest},
      {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", HttpHeadStatus::badVersion},
      {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", HttpHeadStatus::badVersion},
      {"a bare CR", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n",
       HttpHeadStatus::badRequest},
      {"a folded line", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n",
       HttpHeadStatus::badRequest},
      {"a blank before the colon", "GET / HTTP/1.1\r\nX : a\r\n\r\n",
       HttpHeadStatus::badRequest},
      {"a NUL in a value", withNul, HttpHeadStatus::badRequest},
      {"a length that is not a number",
       "POST / HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n",
       HttpHeadStatus::badRequest},
      {"two lengths that differ",
       "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       HttpHeadStatus::badRequest},
      {"gzip before chunked",
       "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       HttpHeadStatus::notImplemented},
      {"chunked before gzip",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
       HttpHeadStatus::badRequest},
      {"17 KiB of repeated fields", repeated + "\r\n",
       HttpHeadStatus::tooLarge},
      {"129 fields", many + "\r\n", HttpHeadStatus::tooLarge},
      {"17 KiB of empty lines first", std::string(17 * 1024, '\n'),
       HttpHeadStatus::tooLarge},
  };
  for (const std::size_t step : {std::size_t{1}, std::size_t{1} << 20}) {
    for (const Case& c : cases) {
      std::size_t at = 0;
      HttpReader reader = readerOf(c.bytes, step, at);
      HttpHead head;
      EXPECT_EQ(reader.readHead(head), c.status) << c.what << " step " << step;
      // A head over the bound is refused before more than the bound (and
      // what one read brings) is taken.
      if (c.status == HttpHeadStatus::tooLarge && step == 1) {
        // The bound is 16384 octets plus the single one a read brings. With the large step one
        // read may take everything at once, so the check is made only for step 1.
        EXPECT_LE(at, 16u * 1024 + 1) << c.what;
      }
    }
  }
}

}  // namespace
}  // namespace varn::sorvhost::ipp::test
