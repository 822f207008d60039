// The IPP server's HTTP framing and its bounds, over plain sockets with
// bytes as the tests write them: how each kind of body is read and what
// the connection does after the answer, heads over their bound, and the
// attacks a client on the printer's network can make on them (a flood of
// header lines, idle and slow connections). Every wait has a generous
// deadline; every loop a bound.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "services/ipp/fake_printer.h"
#include "services/ipp/raw_connection.h"

namespace varn::sorvhost::ipp::test {
namespace {

constexpr milliseconds kDeadline(10000);

// A POST of `body` in chunks of `piece` octets, with `fields` and, after
// the last chunk, `trailer`.
std::string chunkedPost(const std::string& body, std::size_t piece,
                        const std::string& fields = "",
                        const std::string& extension = "",
                        const std::string& trailer = "") {
  std::string out =
      "POST /ipp/print HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/ipp\r\nTransfer-Encoding: chunked\r\n" +
      fields + "\r\n";
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::string chunk = body.substr(at, piece);
    char size[32];
    std::snprintf(size, sizeof size, "%zx", chunk.size());
    out += size + extension + "\r\n" + chunk + "\r\n";
  }
  return out + "0\r\n" + trailer + "\r\n";
}

// A POST of `body` with a head of the test's own: `line` is the request
// line, `fields` all the fields but Content-Type.
std::string postWith(const std::string& line, const std::string& fields,
                     const std::string& body) {
  return line + "\r\nContent-Type: application/ipp\r\n" + fields + "\r\n" +
         body;
}

std::string length(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n";
}

// Sends `bytes`, then reads answers: `statuses` are the answers expected,
// in order. When `closes`, the server must close after them and send
// nothing more; otherwise the connection must serve one more request, and
// that request's answer must be the next thing to come.
void expectExchange(int port, const std::string& what, const std::string& bytes,
                    const std::vector<int>& statuses, bool closes,
                    const std::string& next) {
  Raw raw(port);
  ASSERT_TRUE(raw.connected()) << what;
  raw.send(bytes);
  std::string got;
  if (closes) {
    got = raw.receive(kDeadline);
    EXPECT_TRUE(raw.closed()) << what << ": not closed";
  } else {
    got = raw.receive(kDeadline, answers(statuses.size()));
    raw.send(next);
    got += raw.receive(kDeadline, answers(1));
  }
  std::string rest;
  const std::vector<Answer> came = answersIn(got, &rest);
  std::vector<int> seen;
  for (const Answer& a : came) {
    seen.push_back(a.status);
    if (a.status == 200) {
      EXPECT_EQ(ippStatusOf(a.body), IPP_STATUS_OK) << what;
    }
    const bool saysClose =
        a.head.find("Connection: close\r\n") != std::string::npos;
    EXPECT_EQ(saysClose, closes && &a == &came.back()) << what << "\n"
                                                       << a.head;
  }
  std::vector<int> expected = statuses;
  if (!closes) expected.push_back(200);
  EXPECT_EQ(seen, expected) << what << "\n" << got;
  EXPECT_TRUE(rest.empty()) << what << ": more came: " << rest;
}

TEST(IppFramingTest, EachBodyIsReadWholeAndTheConnectionGoesOnOrCloses) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<int> statuses;
    bool closes;
  };
  FakePrinter printer;
  const std::string g = getRequest(printer.uri());
  const std::string port = std::to_string(printer.port());
  const std::vector<Case> cases = {
      {"a chunked body, then another request",
       chunkedPost(g, g.size()) + post(g),
       {200, 200},
       false},
      {"a chunked body in 7-octet chunks with extensions and a trailer",
       chunkedPost(g, 7, "", ";x=\"y\"", "X-Checksum: 1\r\n"),
       {200},
       false},
      {"chunked with 100-continue",
       chunkedPost(g, 100, "Expect: 100-continue\r\n"),
       {200},
       false},
      {"two requests in one write", post(g) + post(g), {200, 200}, false},
      {"empty lines before the request line",
       "\r\n\r\n" + post(g),
       {200},
       false},
      {"an absolute-form target",
       postWith("POST http://127.0.0.1:" + port + "/ipp/print HTTP/1.1",
                length(g), g),
       {200},
       false},
      {"HTTP/1.0 with keep-alive",
       postWith("POST /ipp/print HTTP/1.0",
                length(g) + "Connection: keep-alive\r\n", g),
       {200},
       false},
      {"Content-Length and Transfer-Encoding, then another request",
       chunkedPost(g, 50, length(g)) + post(g),
       {200},
       true},
      {"Connection: close, then another request",
       post(g, "Connection: close\r\n") + post(g),
       {200},
       true},
      {"HTTP/1.0 without keep-alive, then another request",
       postWith("POST /ipp/print HTTP/1.0", length(g), g) + post(g),
       {200},
       true},
      {"a chunk size that is not hexadecimal",
       "POST /ipp/print HTTP/1.1\r\nContent-Type: application/ipp\r\n"
       "Transfer-Encoding: chunked\r\n\r\nzz\r\n" +
           g + "\r\n0\r\n\r\n",
       {400},
       true},
      {"a chunk without its line end",
       "POST /ipp/print HTTP/1.1\r\nContent-Type: application/ipp\r\n"
       "Transfer-Encoding: chunked\r\n\r\n" +
           [&] {
             char size[16];
             std::snprintf(size, sizeof size, "%zx", g.size());
             return std::string(size);
           }() +
           "\r\n" + g + "XX0\r\n\r\n",
       {400},
       true},
      {"a transfer coding other than chunked",
       postWith("POST /ipp/print HTTP/1.1",
                "Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n"),
       {501},
       true},
      {"chunked not the last coding",
       postWith("POST /ipp/print HTTP/1.1",
                "Transfer-Encoding: chunked, gzip\r\n", "0\r\n\r\n"),
       {400},
       true},
      {"two different Content-Lengths",
       postWith("POST /ipp/print HTTP/1.1", length(g) + "Content-Length: 3\r\n",
                g),
       {400},
       true},
      {"a folded field line",
       postWith("POST /ipp/print HTTP/1.1", length(g) + "X-A: b\r\n c\r\n", g),
       {400},
       true},
      {"a blank before a field's colon",
       postWith("POST /ipp/print HTTP/1.1", "Content-Length : 3\r\n", "abc"),
       {400},
       true},
      {"a NUL in a field value",
       postWith("POST /ipp/print HTTP/1.1",
                length(g) + std::string("X-A: b\0c\r\n", 10), g),
       {400},
       true},
      {"HTTP/2.0",
       postWith("POST /ipp/print HTTP/2.0", length(g), g),
       {505},
       true},
  };
  for (const Case& c : cases) {
    expectExchange(printer.port(), c.what, c.bytes, c.statuses, c.closes,
                   post(g));
  }
}

TEST(IppFramingTest, AHeadOverItsBoundIsRefusedWith431) {
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  };
  FakePrinter printer;
  const std::string g = getRequest(printer.uri());
  std::string repeated, small;
  for (int i = 0; i < 2000; ++i) repeated += "Accept-Encoding: gzip\r\n";
  for (int i = 0; i < 200; ++i) small += "X-" + std::to_string(i) + ": 1\r\n";
  const std::vector<Case> cases = {
      {"one field of 20 KiB",
       post(g, "X-Long: " + std::string(20000, 'a') + "\r\n"), 431},
      {"2,000 repeated lines of one field", post(g, repeated), 431},
      {"20 KiB of empty lines before the request line",
       std::string(20000, '\n') + post(g), 431},
      {"200 small fields", post(g, small), 431},
      {"a request line of 20 KiB",
       "POST /ipp/print?" + std::string(20000, 'q') + " HTTP/1.1\r\n" +
           length(g) + "Content-Type: application/ipp\r\n\r\n" + g,
       431},
      {"a chunk line of 2 KiB",
       chunkedPost(g, g.size(), "", ";" + std::string(2048, 'e')), 400},
      {"a trailer of 8 KiB",
       chunkedPost(g, g.size(), "", "",
                   "X-T: " + std::string(8192, 't') + "\r\n"),
       400},
  };
  for (const Case& c : cases) {
    Raw raw(printer.port());
    raw.trySend(c.bytes);
    const std::string got = raw.receive(kDeadline);
    const std::vector<Answer> came = answersIn(got);
    ASSERT_EQ(came.size(), 1u) << c.what << "\n" << got.substr(0, 400);
    EXPECT_EQ(came[0].status, c.status) << c.what;
    EXPECT_TRUE(raw.closed()) << c.what;
  }
  // Just under the bound is served.
  Raw raw(printer.port());
  raw.send(post(g, "X-Long: " + std::string(15000, 'a') + "\r\n"));
  const std::vector<Answer> came =
      answersIn(raw.receive(kDeadline, answers(1)));
  ASSERT_EQ(came.size(), 1u);
  EXPECT_EQ(came[0].status, 200);
}

// The resident memory of this process, in KiB.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
  }
  return -1;
}

TEST(IppFramingTest, AFloodOfHeaderLinesIsRefusedAndMemoryStaysFlat) {
  // 16 connections, the most the server takes, each offer up to 8 MiB of
  // repeated header lines (128 MiB in all); each must be refused with 431 and
  // the memory of the server (this process) grow by far less than what was
  // offered.
  constexpr int kConnections = 16;
  constexpr std::size_t kOffer = 8u << 20, kPiece = 64u << 10;
  FakePrinter printer;
  std::string piece = "POST /ipp/print HTTP/1.1\r\n";
  while (piece.size() < kPiece) piece += "Accept-Encoding: gzip, deflate\r\n";
  std::string lines;
  while (lines.size() < kPiece) lines += "Accept-Encoding: gzip, deflate\r\n";
  std::vector<std::unique_ptr<Raw>> raws;
  // Each from an address of its own, as from so many hosts, so that the
  // bound per source closes none of them.
  std::vector<std::string> sources;
  for (int i = 0; i < kConnections; ++i) {
    sources.push_back("127.0.1." + std::to_string(i + 1));
    raws.push_back(std::make_unique<Raw>(printer.port(), sources[i].c_str()));
    ASSERT_TRUE(raws.back()->connected());
  }
  const long before = residentKiB();
  std::vector<std::size_t> sent(kConnections, 0);
  std::vector<bool> stopped(kConnections, false);
  std::vector<std::string> got(kConnections);
  // Round robin, never blocking: a connection stops when it has offered
  // everything, when the server refuses more, or when an answer waits.
  auto lastProgress = Clock::now();
  for (;;) {
    bool all = true, progress = false;
    for (int i = 0; i < kConnections; ++i) {
      if (stopped[i]) continue;
      all = false;
      pollfd p{raws[i]->fd(), POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) {
        // The answer is read at once: the server's close may reset the
        // connection, which drops what the kernel still holds.
        char buffer[4096];
        const ssize_t n =
            ::recv(raws[i]->fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) got[i].append(buffer, static_cast<std::size_t>(n));
        stopped[i] = true;
        continue;
      }
      if (sent[i] >= kOffer) {
        stopped[i] = true;
        continue;
      }
      const std::string& bytes = sent[i] == 0 ? piece : lines;
      const ssize_t n = ::send(raws[i]->fd(), bytes.data(), bytes.size(),
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent[i] += static_cast<std::size_t>(n);
        progress = true;
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        stopped[i] = true;
      }
    }
    if (all) break;
    if (progress) lastProgress = Clock::now();
    // A watchdog on progress, not on the time the flood takes.
    if (Clock::now() - lastProgress > kDeadline) break;
    if (!progress) std::this_thread::sleep_for(milliseconds(1));
  }
  const long grown = residentKiB() - before;
  for (int i = 0; i < kConnections; ++i) {
    if (!wholeAnswer(got[i]))
      got[i] += raws[i]->receive(kDeadline, wholeAnswer);
    const std::vector<Answer> came = answersIn(got[i]);
    ASSERT_EQ(came.size(), 1u) << "connection " << i << " sent " << sent[i];
    EXPECT_EQ(came[0].status, 431) << "connection " << i;
  }
  EXPECT_LT(grown, 32 * 1024) << "KiB grown";
  // The server goes on.
  Client client(printer.port());
  const IppMessage response =
      client.send(newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, printer.uri()));
  ASSERT_TRUE(response);
  EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_OK);
}

TEST(IppFramingTest, IdleAndSlowConnectionsLockNoClientOut) {
  struct Case {
    const char* what;
    std::string sent;
  };
  for (const Case& c : std::vector<Case>{
           {"idle", ""},
           {"half a request line", "POST /ipp/pr"},
           {"headers without their end",
            "POST /ipp/print HTTP/1.1\r\nContent-Length: 10\r\n"},
           {"a body short of its length",
            "POST /ipp/print HTTP/1.1\r\nContent-Type: application/ipp\r\n"
            "Content-Length: 100\r\n\r\nabc"}}) {
    FakePrinter printer;
    std::vector<std::unique_ptr<Raw>> idle;
    for (int i = 0; i < 20; ++i) {
      idle.push_back(std::make_unique<Raw>(printer.port()));
      if (!c.sent.empty() && idle.back()->connected()) {
        idle.back()->trySend(c.sent);
      }
    }
    // A fresh client is served while the twenty are open.
    Client client(printer.port());
    const IppMessage response =
        client.send(newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, printer.uri()));
    ASSERT_TRUE(response) << c.what << ": " << cupsLastErrorString();
    EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_OK) << c.what;
  }
}

TEST(IppFramingTest, OneSourceMakesRoomOnlyAtItsOwnExpense) {
  IppServerConfig config;
  config.maxConnectionsPerSource = 4;
  FakePrinter printer(config);
  const std::string g = getRequest(printer.uri());
  std::vector<std::unique_ptr<Raw>> other, many;
  for (int i = 0; i < 4; ++i) {
    other.push_back(std::make_unique<Raw>(printer.port(), "127.0.0.3"));
    ASSERT_TRUE(other.back()->connected());
  }
  // Six from one source: its two that waited longest are closed.
  for (int i = 0; i < 6; ++i) {
    many.push_back(std::make_unique<Raw>(printer.port(), "127.0.0.2"));
    // The server accepts in the order of the connections.
    ASSERT_TRUE(many.back()->connected());
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(many[i]->closedWithin(kDeadline)) << "connection " << i;
  }
  const auto served = [&](Raw& raw) {
    if (!raw.trySend(post(g))) return false;
    return hasStatus(raw.receive(kDeadline, answers(1)), "200");
  };
  for (int i = 2; i < 6; ++i) {
    EXPECT_TRUE(served(*many[i])) << "connection " << i;
  }
  // The other source's connections were left alone.
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(served(*other[i])) << "other connection " << i;
  }
}

TEST(IppFramingTest, ARequestThatComesTooSlowlyIsCut) {
  IppServerConfig config;
  config.requestTime = milliseconds(300);
  FakePrinter printer(config);
  struct Case {
    const char* what;
    std::string start;
  };
  // One octet of a head every 50 ms, never its end, for at most 10 s.
  for (const Case& c : std::vector<Case>{
           {"a head, slowly", "POST /ipp/print HTTP/1.1\r\nX-Slow: "},
           {"after an answer, slowly", post(getRequest(printer.uri())) +
                                           "POST /ipp/print HTTP/1.1\r\n"}}) {
    Raw raw(printer.port());
    raw.send(c.start);
    bool cut = false;
    for (int i = 0; i < 200 && !cut; ++i) {
      cut = !raw.trySend("a") || raw.closedWithin(milliseconds(50));
    }
    EXPECT_TRUE(cut) << c.what;
  }
}

}  // namespace
}  // namespace varn::sorvhost::ipp::test
