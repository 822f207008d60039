// HttpServer: the metadata endpoint's HTTP/1.1 server, on Boost.Beast, run
// by the io_context's thread (every member but port() is called there).
//
// Bounded: a request's header at most 8 KiB and its body kMaxRequestBytes.
// At most kMaxConnections at once, and kMaxPerSource of one address (one
// more from it is closed at once). When all are taken, a new client gets
// the place of the one that has waited longest for a request's head (idle
// on keep-alive or sending it slowly), so a fresh client always gets in.
// A request, head and body, must be whole within kHeadTimeout of the
// connection or of the answer before it; an answer is written within
// kRequestTimeout. A sweep every kSweep closes the connections past their
// deadline, so each may last up to kSweep longer. Keep-alive is kept as the
// client asks. The handler answers every complete request.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace varn::sorvhost::wsd {

struct HttpReply {
  unsigned status = 200;
  std::string contentType = "application/soap+xml; charset=utf-8";
  std::string body;
};

// Called with the request's method, target and body.
using HttpHandler = std::function<HttpReply(
    const std::string& method, const std::string& target, std::string& body)>;

constexpr std::size_t kMaxConnections = 32;
constexpr std::size_t kMaxPerSource = 8;
constexpr std::chrono::seconds kHeadTimeout{5};
constexpr std::chrono::seconds kRequestTimeout{10};
constexpr std::chrono::seconds kSweep{1};

class HttpServer {
 public:
  HttpServer(boost::asio::io_context& io, HttpHandler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on `address`:`port` (0: any free port); false with `error`.
  // A link-local IPv6 address carries its interface as its scope.
  bool open(const boost::asio::ip::address& address, unsigned short port,
            std::string& error);
  bool open(const std::string& address, unsigned short port,
            std::string& error);
  // Stops listening and closes every connection.
  void close();
  bool isOpen() const;
  unsigned short port() const { return port_; }

  struct Connection;

 private:
  void accept();
  // Closes the connections past their deadline, every kSweep while open.
  void sweep();
  // Whether a client from `source` may be served: its source has room, and
  // there is a place (made by closing the longest waiting connection if
  // need be).
  bool admit(const boost::asio::ip::address& source);

  boost::asio::io_context& io_;
  HttpHandler handler_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::set<std::shared_ptr<Connection>> connections_;
  unsigned short port_ = 0;
  boost::asio::steady_timer sweep_;
  std::uint64_t generation_ = 0;  // of the acceptor, for stale accepts
  friend struct Connection;
};

}  // namespace varn::sorvhost::wsd
