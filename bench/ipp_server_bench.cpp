// Get-Printer-Attributes through serve's IPP server against its floor: a
// minimal libcups server that answers the same exchange from a prebuilt
// response, side by side in one run, for 1 and 8 clients.
//
// Both servers run in this process on free loopback ports. The IPP server
// has sources shaped as serve's (three alerts, two integers of the back
// end, the store's settings), and builds each answer; the floor reads the
// request with ippRead and writes the same answer, encoded once, with the
// request's ID. Each client is a libcups connection of its own, kept
// alive, sending synchronous requests for all attributes; every answer is
// checked (status and size). Rounds alternate which server goes first; the
// table gives the median round's p50 and p99 latency and its throughput.
//
// Then the costs per kind of request (ipp_costs.h): Set against Get, and
// the worst requests the bounds let in or refuse.
//
// Usage: sorv_ipp_server_bench [--requests N] [--rounds R] [--smoke]
//   N requests per client per round (default 2000), R rounds (default 9);
//   --smoke: a few requests, for CI; the times mean nothing there.
#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ipp_costs.h"
#include "peer_main.h"
#include "services/ipp/ipp_printer.h"
#include "services/ipp/ipp_request.h"
#include "services/ipp/ipp_server.h"

namespace {

using namespace varn::sorvhost::ipp;
using Clock = std::chrono::steady_clock;

IppPrinterView sampleView() {
  IppPrinterView view;
  view.name = "front-printer";
  view.location = "Room 12, second floor";
  view.info = "Colour laser";
  view.alerts = {{false, 7, 8, "Tray 2 is low on paper"},
                 {true, 5, 10, "Fuser unit needs replacement"},
                 {false, 4, 9, "Output bin is nearly full"}};
  view.integers = {{"copies-default", 1}, {"x-sorv-tray-count", 4}};
  return view;
}

// serve's IPP server with sources that give what sampleView() holds.
class OurServer {
 public:
  OurServer() {
    const IppPrinterView view = sampleView();
    IppServerSources sources;
    sources.settings = [view](IppStoreSettings& out) {
      out.name = view.name;
      out.location = view.location;
      out.info = view.info;
      out.enabled = true;
    };
    sources.alerts = [view] { return view.alerts; };
    sources.integers = [view] { return view.integers; };
    sources.apply = [](const IppChange&) {};
    IppServerConfig config;
    config.port = 0;
    config.maxConnections = 32;
    config.connectionTime = std::chrono::hours(1);
    std::string error;
    if (!server_.start(config, sources, error)) throw std::runtime_error(error);
  }
  int port() const { return server_.port(); }

 private:
  IppServer server_;
};

// The floor: accepts, reads each request with ippRead and writes the
// answer encoded once, with the request's ID.
class FloorServer {
 public:
  // `prebuilt`: the encoded answer.
  explicit FloorServer(std::string prebuilt) : prebuilt_(std::move(prebuilt)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
            0 ||
        ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) !=
            0) {
      throw std::runtime_error("the floor cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~FloorServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : threads_) t.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  void acceptLoop() {
    while (!stopping_) {
      http_t* http = httpAcceptConnection(fd_, 1);
      if (http == nullptr) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      fds_.push_back(httpGetFd(http));
      threads_.emplace_back([this, http] {
        serve(http);
        httpClose(http);
      });
    }
  }

  void serve(http_t* http) {
    std::string response = prebuilt_;
    while (!stopping_ && httpWait(http, 10000)) {
      char resource[256];
      if (httpReadRequest(http, resource, sizeof resource) != HTTP_STATE_POST)
        return;
      http_status_t status;
      while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
      }
      if (status != HTTP_STATUS_OK) return;
      if (httpGetExpect(http) == HTTP_STATUS_CONTINUE) {
        httpWriteResponse(http, HTTP_STATUS_CONTINUE);
      }
      IppMessage request(ippNew());
      if (ippRead(http, request.get()) != IPP_STATE_DATA) return;
      // The request ID: octets 4 to 7 of the message.
      const int id = ippGetRequestId(request.get());
      for (int i = 0; i < 4; ++i) {
        response[4 + i] = static_cast<char>((id >> (24 - 8 * i)) & 0xFF);
      }
      httpClearFields(http);
      httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
      httpSetLength(http, response.size());
      if (httpWriteResponse(http, HTTP_STATUS_OK) != 0 ||
          httpWrite2(http, response.data(), response.size()) !=
              static_cast<ssize_t>(response.size())) {
        return;
      }
    }
  }

  std::string prebuilt_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> fds_;
  std::list<std::thread> threads_;
};

struct Round {
  double p50us = 0;
  double p99us = 0;
  double rate = 0;  // requests per second, all clients
};

// `clients` connections to `port`, `requests` each; every answer checked.
Round runRound(const char* name, int port, int clients, int requests,
               std::size_t expectSize) {
  std::vector<std::vector<double>> latencies(clients);
  std::atomic<int> failures{0};
  std::vector<http_t*> connections;
  for (int c = 0; c < clients; ++c) {
    http_t* http = httpConnect2("127.0.0.1", port, nullptr, AF_INET,
                                HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (http == nullptr) throw std::runtime_error("cannot connect");
    connections.push_back(http);
  }
  const std::string uri =
      "ipp://127.0.0.1:" + std::to_string(port) + kPrinterPath;
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      latencies[c].reserve(static_cast<std::size_t>(requests));
      for (int i = 0; i < requests; ++i) {
        ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri",
                     nullptr, uri.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD,
                     "requested-attributes", nullptr, "all");
        const auto sent = Clock::now();
        IppMessage response(
            cupsDoRequest(connections[c], request, kPrinterPath));
        latencies[c].push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - sent)
                .count());
        if (!response || ippGetStatusCode(response.get()) != IPP_STATUS_OK ||
            ippLength(response.get()) != expectSize) {
          if (failures++ == 0) {
            std::fprintf(stderr, "%s: %s, status %s, %zu octets: %s\n", name,
                         response ? "a wrong answer" : "no answer",
                         response
                             ? ippErrorString(ippGetStatusCode(response.get()))
                             : "-",
                         response ? ippLength(response.get()) : 0,
                         cupsLastErrorString());
          }
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const double seconds =
      std::chrono::duration<double>(Clock::now() - start).count();
  for (http_t* http : connections) httpClose(http);
  if (failures > 0) {
    throw std::runtime_error(std::to_string(failures.load()) +
                             " answers were wrong");
  }
  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Round round;
  round.p50us = all[all.size() / 2];
  round.p99us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  round.rate = static_cast<double>(all.size()) / seconds;
  return round;
}

Round median(std::vector<Round> rounds) {
  std::sort(rounds.begin(), rounds.end(),
            [](const Round& a, const Round& b) { return a.rate < b.rate; });
  return rounds[rounds.size() / 2];
}

int run(const sorv_bench::PeerOptions& options) {
  OurServer ours;
  // The floor's response: what our server answers, got once.
  http_t* http = httpConnect2("127.0.0.1", ours.port(), nullptr, AF_INET,
                              HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
  if (http == nullptr) throw std::runtime_error("cannot connect");
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  const std::string uri =
      "ipp://127.0.0.1:" + std::to_string(ours.port()) + kPrinterPath;
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD,
               "requested-attributes", nullptr, "all");
  IppMessage prebuilt(cupsDoRequest(http, request, kPrinterPath));
  httpClose(http);
  if (!prebuilt || ippGetStatusCode(prebuilt.get()) != IPP_STATUS_OK) {
    throw std::runtime_error("the IPP server did not answer");
  }
  const std::size_t size = ippLength(prebuilt.get());
  FloorServer floor(encodeIpp(prebuilt.get()));

  const int requests = options.smoke ? 20 : options.requests;
  const int rounds = options.smoke ? 1 : options.rounds;
  std::printf(
      "Get-Printer-Attributes (all, %zu octets answered), %d requests per "
      "client per round, median of %d rounds\n\n",
      size, requests, rounds);
  std::printf(
      "| clients | p50 ours (us) | p50 floor (us) | p99 ours (us) | p99 floor "
      "(us) | ours (req/s) | floor (req/s) | floor/ours |\n"
      "|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (int clients : {1, 8}) {
    std::vector<Round> ourRounds, floorRounds;
    // Untimed warm-up of both.
    runRound("ours", ours.port(), clients, std::min(requests, 200), size);
    runRound("the floor", floor.port(), clients, std::min(requests, 200), size);
    for (int r = 0; r < rounds; ++r) {
      if (r % 2 == 0) {
        ourRounds.push_back(
            runRound("ours", ours.port(), clients, requests, size));
        floorRounds.push_back(
            runRound("the floor", floor.port(), clients, requests, size));
      } else {
        floorRounds.push_back(
            runRound("the floor", floor.port(), clients, requests, size));
        ourRounds.push_back(
            runRound("ours", ours.port(), clients, requests, size));
      }
    }
    const Round o = median(ourRounds), f = median(floorRounds);
    std::printf("| %d | %.1f | %.1f | %.1f | %.1f | %.0f | %.0f | %.2f |\n",
                clients, o.p50us, f.p50us, o.p99us, f.p99us, o.rate, f.rate,
                f.rate / o.rate);
  }
  return sorv_bench::runIppCosts(options);
}

}  // namespace

int main(int argc, char** argv) {
  return sorv_bench::peerMain("sorv_ipp_server_bench", argc, argv, {2000, 9},
                              run);
}
