// Bytes to the IPP server as a test writes them: a plain TCP connection
// to 127.0.0.1 (from a loopback source address of the test's choosing),
// the HTTP answers read back and split, and the requests the tests send.
// Every wait is bounded by a deadline the caller gives.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "services/ipp/fake_printer.h"

namespace varn::sorvhost::ipp::test {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A plain TCP connection to 127.0.0.1:`port`, from `source` (a loopback
// address) when given; not connected() when it was refused.
class Raw {
 public:
  explicit Raw(int port, const char* source = nullptr)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (source != nullptr) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      ::inet_pton(AF_INET, source, &from.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
        0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Raw() {
    if (fd_ >= 0) ::close(fd_);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;
  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Sends what it can of `bytes`; false once the peer refuses more.
  bool trySend(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // What comes within `limit`, until `enough` says so or the peer closes.
  std::string receive(
      milliseconds limit,
      const std::function<bool(const std::string&)>& enough = nullptr) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end && !(enough && enough(got_))) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got_.append(buffer, static_cast<std::size_t>(n));
    }
    std::string out;
    out.swap(got_);
    return out;
  }
  // Whether the peer closed the connection within `limit` (what came
  // before is dropped).
  bool closedWithin(milliseconds limit) {
    receive(limit);
    return closed_;
  }
  bool closed() const { return closed_; }

 private:
  int fd_;
  bool closed_ = false;
  std::string got_;
};

// One HTTP answer, split.
struct Answer {
  int status = 0;
  std::string head;
  std::string body;
};

// The whole answers at the front of `got` (interim 100 answers dropped);
// `rest` is what follows them.
inline std::vector<Answer> answersIn(const std::string& got,
                                     std::string* rest = nullptr) {
  std::vector<Answer> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = got.find("\r\n\r\n", start);
    if (end == std::string::npos || got.compare(start, 9, "HTTP/1.1 ") != 0)
      break;
    Answer answer;
    answer.head = got.substr(start, end + 4 - start);
    answer.status = std::atoi(got.c_str() + start + 9);
    std::size_t length = 0;
    const std::size_t field = answer.head.find("Content-Length: ");
    if (field != std::string::npos)
      length = std::stoul(answer.head.substr(field + 16));
    if (got.size() - (end + 4) < length) break;
    answer.body = got.substr(end + 4, length);
    start = end + 4 + length;
    if (answer.status != 100) out.push_back(std::move(answer));
  }
  if (rest != nullptr) *rest = got.substr(start);
  return out;
}

// A predicate for Raw::receive: `count` whole answers came.
inline std::function<bool(const std::string&)> answers(std::size_t count) {
  return [count](const std::string& got) {
    std::string rest;
    return answersIn(got, &rest).size() >= count;
  };
}

// Whether `got` holds a whole HTTP answer (with a Content-Length body)
// after any interim 100 answer.
inline bool wholeAnswer(const std::string& got) {
  return !answersIn(got).empty();
}

inline bool connectable(int port) { return Raw(port).connected(); }

// Whether `condition` comes true within `limit`, asked every 20 ms.
inline bool eventually(const std::function<bool()>& condition,
                       milliseconds limit = milliseconds(10000)) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return condition();
}

inline std::string post(const std::string& body,
                        const std::string& fields = "") {
  return "POST /ipp/print HTTP/1.1\r\nHost: 127.0.0.1\r\n"
         "Content-Type: application/ipp\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + fields + "\r\n" + body;
}

inline std::string getRequest(const std::string& uri) {
  ipp_t* request = newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, uri);
  const std::string bytes = encodeIpp(request);
  ippDelete(request);
  return bytes;
}

inline bool hasStatus(const std::string& response, const char* status) {
  return response.rfind(std::string("HTTP/1.1 ") + status, 0) == 0;
}

// The IPP status code of an encoded answer (after its two version
// octets), or -1.
inline int ippStatusOf(const std::string& body) {
  if (body.size() < 4) return -1;
  return (static_cast<unsigned char>(body[2]) << 8) |
         static_cast<unsigned char>(body[3]);
}

}  // namespace varn::sorvhost::ipp::test
