// The server's answers over its socket: a changed location served at once,
// even within the second that a kept answer is for, and a flood of deeply
// nested collections refused cheaply while other clients are served.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client/base64.h"
#include "services/ipp/fake_printer.h"
#include "services/ipp/raw_ipp.h"

namespace varn::sorvhost::ipp::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string textOf(ipp_t* message, const char* name) {
  ipp_attribute_t* a = ippFindAttribute(message, name, IPP_TAG_ZERO);
  const char* text = a == nullptr ? nullptr : ippGetString(a, 0, nullptr);
  return text == nullptr ? "(none)" : text;
}

int upTimeOf(ipp_t* message) {
  ipp_attribute_t* a =
      ippFindAttribute(message, "printer-up-time", IPP_TAG_INTEGER);
  return a == nullptr ? -1 : ippGetInteger(a, 0);
}

TEST(IppAnswersTest, ASetLocationIsServedByTheNextGetInTheSameSecond) {
  FakePrinter printer;
  Client client(printer.port());
  std::string authorization = "Basic ";
  base64Encode(std::string("admin:") + kAdminPassword, authorization);
  httpSetAuthString(client.http(), "Basic", authorization.c_str() + 6);
  // Rounds until one falls within one second of printer-up-time (a kept
  // answer's lifetime); each round must show the new location.
  int sameSecond = 0;
  for (int round = 0; round < 20 && sameSecond < 3; ++round) {
    const std::string location = "Hall " + std::to_string(round);
    const IppMessage before =
        client.send(newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, printer.uri()));
    ASSERT_TRUE(before);
    ipp_t* set = newRequest(IPP_OP_SET_PRINTER_ATTRIBUTES, printer.uri());
    ippAddString(set, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location",
                 nullptr, location.c_str());
    const IppMessage changed = client.send(set);
    ASSERT_TRUE(changed);
    ASSERT_EQ(ippGetStatusCode(changed.get()), IPP_STATUS_OK);
    const IppMessage after =
        client.send(newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, printer.uri()));
    ASSERT_TRUE(after);
    EXPECT_EQ(textOf(after.get(), "printer-location"), location)
        << "round " << round;
    if (upTimeOf(before.get()) == upTimeOf(after.get())) ++sameSecond;
  }
  // The premise: the Gets were answered within one kept answer's second.
  EXPECT_GT(sameSecond, 0);
}

// A plain TCP connection to 127.0.0.1:`port` that sends `bytes` and reads
// until the server has answered and closed; empty when nothing came
// within a generous deadline.
std::string exchange(int port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
      0) {
    // What the server does not read is refused by its socket: the send may
    // stop short, which is the point.
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end && got.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return got;
}

TEST(IppAnswersTest, AFloodOfDeepCollectionsIsRefusedAndOthersAreServed) {
  FakePrinter printer;
  // 3,000 levels: 60 KB, within the request's size, and 64 levels with
  // 300 members: both accepted before (the count stopped at depth 64).
  std::vector<std::string> attacks;
  for (const auto& [depth, members] :
       std::vector<std::pair<std::size_t, std::size_t>>{{3000, 0}, {64, 5}}) {
    RawIpp raw(IPP_OP_GET_PRINTER_ATTRIBUTES, printer.uri());
    raw.group(0x04).nested("media-col", depth, members);
    const std::string body = raw.bytes();
    ASSERT_LT(body.size(), IppLimits().maxRequestBytes);
    attacks.push_back(
        "POST /ipp/print HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/ipp\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  // Refused: HTTP 413, or, when the flood holds more connections from this
  // address than the server gives one address, closed unanswered to make
  // room; anything else (an IPP answer) is a fault.
  std::atomic<int> refused{0}, closed{0}, other{0};
  std::vector<std::string> odd(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string answer =
            exchange(printer.port(), attacks[(t + i) % attacks.size()]);
        if (answer.rfind("HTTP/1.1 413", 0) == 0) {
          ++refused;
        } else if (answer.empty()) {
          ++closed;
        } else {
          ++other;
          odd[t] = answer.substr(0, 40);
        }
      }
    });
  }
  // Served meanwhile, and after.
  Client client(printer.port());
  const IppMessage during =
      client.send(newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, printer.uri()));
  for (std::thread& thread : threads) thread.join();
  const IppMessage after =
      client.send(newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, printer.uri()));
  EXPECT_EQ(refused.load() + closed.load(), kThreads * kEach);
  EXPECT_GT(refused.load(), kThreads * kEach / 2);
  EXPECT_EQ(other.load(), 0) << odd[0] << odd[1] << odd[2] << odd[3];
  ASSERT_TRUE(during);
  EXPECT_EQ(ippGetStatusCode(during.get()), IPP_STATUS_OK);
  ASSERT_TRUE(after);
  EXPECT_EQ(ippGetStatusCode(after.get()), IPP_STATUS_OK);
}

}  // namespace
}  // namespace varn::sorvhost::ipp::test
