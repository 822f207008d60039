// The WSD-Print responder against its floor: the same sockets (the
// responder's own UDP socket helper and HTTP server) answering the same
// requests with a response built once beforehand, so that the floor does
// the network and HTTP work and nothing else. Both run in this process on
// loopback ports of the run's own, each on a network thread of its own.
//
// Cases, rounds taking turns between the two sides:
//   probe     a directed Probe to ProbeMatches round trip, latency
//   get       a metadata Get over one keep-alive connection, latency
//   get x4    metadata Gets on 4 keep-alive connections at once, throughput
// Every reply is checked (a ProbeMatches relating to the Probe; a 200 with
// the friendly name); a wrong one ends the run with status 1.
//
// Usage: sorv_wsd_bench [--requests N] [--rounds R] [--smoke]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "services/wsd/wsd_http.h"
#include "services/wsd/wsd_messages.h"
#include "services/wsd/wsd_net.h"
#include "services/wsd/wsd_responder.h"
#include "services/wsd/wsd_soap.h"

namespace {

namespace fs = std::filesystem;
namespace wsd = varn::sorvhost::wsd;
using Clock = std::chrono::steady_clock;

constexpr const char* kName = "Bench printer";

sockaddr_in loopback(unsigned short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Binds to port 0, reads back the number the kernel chose and closes the socket, so that the
// caller can bind the same port itself.
unsigned short freeUdpPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = loopback(0);
  socklen_t size = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
    throw std::runtime_error("cannot bind a loopback UDP port");
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// The id goes into the XML unescaped, so it must hold no markup characters. The wsdp prefix is
// declared although no element uses it: the text wsdp:Device in Types is a qualified name and
// resolves through it.
std::string probeFor(const std::string& id) {
  const wsd::Namespaces& ns = wsd::namespacesOf(wsd::Dialect::kApril2005);
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>") +
         "<soap:Envelope xmlns:soap=\"" + wsd::kSoapNamespace +
         "\" xmlns:wsa=\"" + ns.addressing + "\" xmlns:wsd=\"" + ns.discovery +
         "\" xmlns:wsdp=\"" + ns.devprof + "\"><soap:Header><wsa:To>" +
         ns.discoveryTo + "</wsa:To><wsa:Action>" + ns.discovery +
         "/Probe</wsa:Action><wsa:MessageID>" + id +
         "</wsa:MessageID></soap:Header><soap:Body><wsd:Probe><wsd:Types>"
         "wsdp:Device</wsd:Types></wsd:Probe></soap:Body></soap:Envelope>";
}

// The anonymous ReplyTo asks for the answer on the same HTTP exchange, which is where post() reads
// it.
std::string getFor(const std::string& id, const std::string& endpoint) {
  const wsd::Namespaces& ns = wsd::namespacesOf(wsd::Dialect::kApril2005);
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>") +
         "<soap:Envelope xmlns:soap=\"" + wsd::kSoapNamespace +
         "\" xmlns:wsa=\"" + ns.addressing + "\"><soap:Header><wsa:To>" +
         endpoint + "</wsa:To><wsa:Action>" + wsd::kTransferGet +
         "</wsa:Action><wsa:MessageID>" + id +
         "</wsa:MessageID><wsa:ReplyTo><wsa:Address>" + ns.anonymous +
         "</wsa:Address></wsa:ReplyTo></soap:Header><soap:Body/>"
         "</soap:Envelope>";
}

// One side: where its UDP and HTTP ports are.
struct Side {
  const char* name;
  unsigned short udpPort = 0;
  unsigned short httpPort = 0;
  std::string endpoint;
};

// The floor: the responder's sockets and HTTP server, answering with
// responses built once.
class Floor {
 public:
  // The handler ignores the request and returns a copy of getReply_ as it stands at the time of
  // the call, so start() can fill the reply after the server object is built.
  Floor()
      : http_(io_, [this](const std::string&, const std::string&,
                          std::string&) { return getReply_; }) {}

  void start(Side& side) {
    wsd::Interface lo{"lo", "127.0.0.1", "", 0, ""};
    side.udpPort = freeUdpPort();
    unicast_.emplace(wsd::openUnicast(io_, lo, side.udpPort));
    std::string error;
    // The HTTP server opens before the replies are built because the announcement carries the port
    // it was given.
    check(http_.open("127.0.0.1", 0, error), error);
    side.httpPort = http_.port();
    side.endpoint = "urn:uuid:00000000-0000-4000-8000-00000000f100";
    wsd::Announcement device{
        side.endpoint,
        {},
        "http://127.0.0.1:" + std::to_string(side.httpPort) + "/wsd/x",
        1};
    probeReply_ = wsd::probeMatches(wsd::Dialect::kApril2005, device, {1, 1},
                                    wsd::newMessageId(), "urn:uuid:prebuilt");
    wsd::DeviceMetadata metadata;
    metadata.friendlyName = kName;
    metadata.manufacturer = "sorv";
    metadata.modelName = "sorv-host";
    getReply_.body =
        wsd::getResponse(wsd::Dialect::kApril2005, metadata, side.endpoint,
                         wsd::newMessageId(), "urn:uuid:prebuilt");
    // Both replies are complete before the network thread exists, so it reads them without a lock.
    // The receive is armed first because run() returns at once when it has no work.
    receive();
    thread_ = std::thread([this] { io_.run(); });
  }

  // Stopping the io_context makes run() return on the network thread, which the join waits for.
  // The joinable() test covers a floor not started or already stopped.
  void stop() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  // Each completed receive answers and then arms the next, so one receive at a time uses buffer_
  // and from_. The datagram's content is not looked at.
  void receive() {
    unicast_->async_receive_from(
        boost::asio::buffer(buffer_), from_,
        [this](const boost::system::error_code& ec, std::size_t) {
          if (ec == boost::asio::error::operation_aborted) return;
          boost::system::error_code ignored;
          // Sent before the next receive is armed, because that receive may overwrite from_. A
          // failed send is dropped and shows up as the client's poll timeout.
          unicast_->send_to(boost::asio::buffer(probeReply_), from_, 0,
                            ignored);
          receive();
        });
  }

  // Declared first, so it is built before the socket and HTTP server that use it and destroyed
  // after them.
  boost::asio::io_context io_;
  std::optional<wsd::udp::socket> unicast_;
  wsd::HttpServer http_;
  wsd::HttpReply getReply_;
  std::string probeReply_;
  std::array<char, wsd::kMaxDatagramBytes + 1> buffer_{};
  wsd::udp::endpoint from_;
  std::thread thread_;
};

// A keep-alive HTTP connection of the client.
class Connection {
 public:
  explicit Connection(unsigned short port)
      : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    const sockaddr_in to = loopback(port);
    check(fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&to),
                                sizeof to) == 0,
          "cannot connect to the metadata server");
    // Without TCP_NODELAY the kernel may hold back a small segment until earlier data is
    // acknowledged, and that wait would be timed as latency.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Connection() { ::close(fd_); }

  // POSTs `body`; the response's body, checked to be a 200.
  std::string post(const std::string& body) {
    const std::string request =
        "POST /wsd/x HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/soap+xml\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    // A short send counts as a failure. MSG_NOSIGNAL turns a broken connection into an error
    // return instead of a SIGPIPE that would end the process.
    check(::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(request.size()),
          "cannot send a request");
    std::string response;
    std::size_t headerEnd = std::string::npos;
    std::size_t length = 0;
    char buffer[16384];
    for (;;) {
      // The header separator is four bytes long, so with headerEnd 120 and length 500 the response
      // is whole at 624 bytes. On a keep-alive connection another recv would then block, as the
      // server waits for the next request.
      if (headerEnd != std::string::npos &&
          response.size() >= headerEnd + 4 + length) {
        break;
      }
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      check(got > 0, "the metadata server closed the connection");
      response.append(buffer, static_cast<std::size_t>(got));
      if (headerEnd == std::string::npos) {
        headerEnd = response.find("\r\n\r\n");
        if (headerEnd != std::string::npos) {
          check(response.compare(0, 12, "HTTP/1.1 200") == 0,
                "not a 200: " + response.substr(0, 40));
          // The match must lie inside the headers, not the body. 16 is the length of
          // "Content-Length: ", so strtoul starts at the digits.
          const auto at = response.find("Content-Length: ");
          check(at != std::string::npos && at < headerEnd, "no length");
          length = std::strtoul(response.c_str() + at + 16, nullptr, 10);
        }
      }
    }
    std::string body_ = response.substr(headerEnd + 4, length);
    return body_;
  }

 private:
  int fd_;
};

// Sends one Probe at a time and waits for the answer before the next. serial runs on across rounds
// and sides, so each Probe has its own MessageID and a receiver that drops repeated ids still
// answers.
double probeRound(const Side& side, int requests, int& serial) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in any = loopback(0);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
  const sockaddr_in to = loopback(side.udpPort);
  std::string buffer(wsd::kMaxDatagramBytes + 1, '\0');
  const auto start = Clock::now();
  for (int i = 0; i < requests; ++i) {
    const std::string id = "urn:uuid:bench-" + std::to_string(++serial);
    const std::string probe = probeFor(id);
    ::sendto(fd, probe.data(), probe.size(), 0,
             reinterpret_cast<const sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    // poll returns 1 for a readable socket and 0 after 2000 ms, so a lost datagram ends the run
    // instead of hanging it in recv.
    check(::poll(&p, 1, 2000) == 1,
          std::string(side.name) + ": no ProbeMatches");
    const ssize_t got = ::recv(fd, &buffer[0], buffer.size(), 0);
    check(got > 0, "no reply");
    const std::string_view reply(buffer.data(), static_cast<std::size_t>(got));
    check(reply.find("ProbeMatches</wsa:Action>") != std::string_view::npos,
          "not a ProbeMatches");
  }
  const double seconds =
      std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fd);
  return seconds / requests * 1e6;  // microseconds per round trip
}

// One connection serves the whole round and is opened before the clock starts, so the TCP
// handshake is not timed.
double getRound(const Side& side, int requests, int& serial) {
  Connection c(side.httpPort);
  const auto start = Clock::now();
  for (int i = 0; i < requests; ++i) {
    const std::string body = c.post(
        getFor("urn:uuid:bench-" + std::to_string(++serial), side.endpoint));
    check(body.find(kName) != std::string::npos, "no friendly name");
  }
  const double seconds =
      std::chrono::duration<double>(Clock::now() - start).count();
  return seconds / requests * 1e6;
}

// Here requests is the count for each client, not the total. Unlike in getRound(), the timed span
// covers connecting, and starting the threads too.
double getThroughputRound(const Side& side, int requests) {
  constexpr int kClients = 4;
  std::atomic<bool> failed{false};
  std::vector<std::thread> clients;
  const auto start = Clock::now();
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      try {
        Connection c(side.httpPort);
        for (int i = 0; i < requests; ++i) {
          const std::string body = c.post(getFor(
              "urn:uuid:bench-t" + std::to_string(t) + "-" + std::to_string(i),
              side.endpoint));
          if (body.find(kName) == std::string::npos) failed = true;
        }
      } catch (const std::exception&) {
        // An exception leaving a thread function would call std::terminate, so the failure is
        // recorded and raised by check() after the joins.
        failed = true;
      }
    });
  }
  for (std::thread& c : clients) c.join();
  check(!failed, std::string(side.name) + ": a Get failed");
  const double seconds =
      std::chrono::duration<double>(Clock::now() - start).count();
  return kClients * requests / seconds;  // requests a second
}

// Takes a copy, so sorting leaves the caller's values in order. 9 values give index 4, the middle
// one; 4 give index 2, the upper of the middle two. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int requests = 2000;
  int rounds = 9;
  // Options apply from left to right: --smoke --rounds 3 runs 3 rounds of 20 requests, while
  // --rounds 3 --smoke runs 1. An option at the end without its value gets the usage text.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--smoke") {
      requests = 20;
      rounds = 1;
    } else if (arg == "--requests" && i + 1 < argc) {
      requests = std::atoi(argv[++i]);
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: sorv_wsd_bench [--requests N] [--rounds R] "
                   "[--smoke]\n");
      return 2;
    }
  }
  // atoi yields 0 for text that is not a number, so such a value is turned down here too. At least
  // one round also keeps median() from an empty vector.
  if (requests < 1 || rounds < 1) return 2;

  std::string pattern =
      (fs::temp_directory_path() / "sorv-wsd-bench-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and pattern holds the real
  // name afterwards.
  if (!::mkdtemp(&pattern[0])) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  int status = 0;
  try {
    std::ofstream(dir / "web.xml")
        << "<web-app><servlet><servlet-name>D</servlet-name><servlet-class>"
           "varn.wsd.DiscoveryEndpoint</servlet-class></servlet>"
           "<servlet-mapping><servlet-name>D</servlet-name><url-pattern>"
           "/wsd/*</url-pattern></servlet-mapping></web-app>";
    Side responderSide{"responder", 0, 0, ""};
    wsd::WsdConfig config;
    config.address = "127.0.0.1";
    config.udpPort = freeUdpPort();
    config.httpPort = 0;
    config.stateDir = dir / "wsd";
    config.descriptor = dir / "web.xml";
    config.maxDelay = std::chrono::milliseconds(0);
    // One sender asks for every match here; the limit is not what is timed.
    config.probeRate = 1e9;
    config.probeBurst = 1e9;
    wsd::WsdSources sources;
    sources.sysName = [] { return std::string(kName); };
    wsd::WsdResponder responder;
    std::string error;
    check(responder.start(config, sources, error), error);
    // start() can return before the responder is active, so this polls for up to 100 * 20 ms = 2
    // s.
    for (int i = 0; i < 100 && !responder.status().active; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    check(responder.status().active, "the responder did not come on");
    responderSide.udpPort = config.udpPort;
    // The config asked for port 0, so the real HTTP port has to come from the status.
    responderSide.httpPort = responder.status().httpPort;
    responderSide.endpoint = responder.status().endpoint;

    Side floorSide{"floor", 0, 0, ""};
    Floor floor;
    floor.start(floorSide);

    struct Case {
      const char* name;
      const char* unit;
      bool higherIsBetter;
      std::function<double(const Side&)> run;
      std::vector<double> responder, floor;
    };
    int serial = 0;
    // In the last case, requests / 4 + 1 keeps at least one Get per client: 2000 becomes 501 each,
    // 2004 in all.
    std::vector<Case> cases = {
        {"Probe to ProbeMatches",
         "us",
         false,
         [&](const Side& s) { return probeRound(s, requests, serial); },
         {},
         {}},
        {"metadata Get, 1 connection",
         "us",
         false,
         [&](const Side& s) { return getRound(s, requests, serial); },
         {},
         {}},
        {"metadata Get, 4 connections",
         "Gets/s",
         true,
         [&](const Side& s) { return getThroughputRound(s, requests / 4 + 1); },
         {},
         {}},
    };
    // Taking turns spreads slow changes in the machine's speed over both sides. With 9 rounds the
    // responder goes first in 5 and the floor in 4.
    for (int round = 0; round < rounds; ++round) {
      for (Case& c : cases) {
        // Alternate which side goes first.
        if (round % 2 == 0) {
          c.responder.push_back(c.run(responderSide));
          c.floor.push_back(c.run(floorSide));
        } else {
          c.floor.push_back(c.run(floorSide));
          c.responder.push_back(c.run(responderSide));
        }
      }
    }
    responder.stop();
    floor.stop();

    std::printf("| case | responder | floor | ratio | goal |\n");
    std::printf("|---|---:|---:|---:|---:|\n");
    for (const Case& c : cases) {
      const double r = median(c.responder);
      const double f = median(c.floor);
      // Formed so that above 1 means the responder is slower: 60 us against 50 us is 1.20, and
      // 8000 Gets/s against 10000 is 1.25.
      const double ratio = c.higherIsBetter ? f / r : r / f;
      // The goal is only printed; a ratio above it leaves the exit status at 0.
      std::printf("| %s | %.1f %s | %.1f %s | %.2f | <= 1.30 |\n", c.name, r,
                  c.unit, f, c.unit, ratio);
    }
    std::printf("\n%d rounds of %d requests each; medians of the rounds\n",
                rounds, requests);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sorv_wsd_bench: %s\n", e.what());
    status = 1;
  }
  // Reached after success and after a caught failure, once the responder, a local of the try
  // block, is gone. The error_code overload reports a failed removal without throwing.
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return status;
}
