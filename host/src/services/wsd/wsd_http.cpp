// The HTTP server: an acceptor and one Connection per client.
#include "services/wsd/wsd_http.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>
#include <vector>

#include "services/bind_error.h"
#include "services/wsd/wsd_soap.h"

namespace varn::sorvhost::wsd {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

using Clock = std::chrono::steady_clock;

// Serves HTTP clients from one acceptor, each as a Connection that loops from read() through the
// handler to write() and back while keep-alive lasts. The server's set and the pending operation's
// handler share ownership of a connection, and end() takes it out of the set. No operation has its
// own timer: read() and write() set a deadline, and the server's repeating sweep ends those that
// passed it. Opening and closing change a generation number, by which handlers left from an
// earlier listening period know to stop.
struct HttpServer::Connection
    : public std::enable_shared_from_this<HttpServer::Connection> {
  Connection(HttpServer& server, tcp::socket socket, asio::ip::address source)
      : server(server), stream(std::move(socket)), source(std::move(source)) {}

  bool late(Clock::time_point now) const { return now >= deadline; }

  // Waits for the next request, head and body in one read, both within
  // kHeadTimeout (the sweep keeps the deadline).
  void read() {
    // A Beast parser handles one message, so each request gets a fresh one. The buffer stays,
    // since it may already hold the first bytes of the next request.
    parser.emplace();
    parser->header_limit(8 * 1024);
    parser->body_limit(kMaxRequestBytes);
    waiting = true;
    since = Clock::now();
    deadline = since + kHeadTimeout;
    http::async_read(
        stream, buffer, *parser,
        [self = shared_from_this()](beast::error_code ec, std::size_t) {
          self->waiting = false;
          self->onRead(ec);
        });
  }

  void onRead(beast::error_code ec) {
    // Too large: said so, and the connection ends after it.
    if (ec == http::error::body_limit || ec == http::error::header_limit) {
      HttpReply reply;
      reply.status = ec == http::error::body_limit ? 413 : 431;
      reply.contentType = "text/plain";
      // The request was not parsed to its end, so the reply uses 11, Beast's number for HTTP/1.1.
      // Keep-alive is false because the unread rest would be taken for a new request.
      return write(reply, 11, false);
    }
    // Reached when the client closes, when the request is malformed and when the sweep or close()
    // shuts the socket.
    if (ec) return end();
    http::request<http::string_body> request = parser->release();
    std::string body = std::move(request.body());
    write(server.handler_(std::string(request.method_string()),
                          std::string(request.target()), body),
          request.version(), request.keep_alive());
  }

  // The response, written as one buffer: the head's few fields by hand
  // cost less than a message object and its serializer.
  void write(HttpReply reply, unsigned version, bool keepAlive) {
    keepAlive_ = keepAlive;
    const auto status = static_cast<unsigned>(reply.status);
    out.clear();
    out.reserve(128 + reply.body.size());
    out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    out += std::to_string(status);
    out += ' ';
    const auto reason = http::obsolete_reason(http::int_to_status(status));
    out.append(reason.data(), reason.size());
    out += "\r\nContent-Type: ";
    out += reply.contentType;
    if (!keepAlive) {
      out += "\r\nConnection: close";
    } else if (version == 10) {
      out += "\r\nConnection: keep-alive";
    }
    out += "\r\nContent-Length: ";
    out += std::to_string(reply.body.size());
    out += "\r\n\r\n";
    out += reply.body;
    // Replaces the read deadline, which may be almost used up by now. While the answer is written
    // `waiting` is false, so admit() does not pick this connection to make room.
    deadline = Clock::now() + kRequestTimeout;
    asio::async_write(
        stream, asio::buffer(out),
        [self = shared_from_this()](beast::error_code ec, std::size_t) {
          self->onWrite(ec);
        });
  }

  void onWrite(beast::error_code ec) {
    if (ec || !keepAlive_) return end();
    read();
  }

  // Closing sends the FIN (the answer is written whole by then).
  void end() {
    beast::error_code ignored;
    stream.close(ignored);
    // Drops the set's reference. The callers hold another one, in a handler's `self` or a local
    // pointer, so the object outlives this call. After close() the set no longer has it and the
    // erase does nothing.
    server.connections_.erase(shared_from_this());
  }

  HttpServer& server;
  // A plain socket: the deadlines are the server's sweep's, not a timer
  // armed and cancelled for every read and write.
  tcp::socket stream;
  asio::ip::address source;
  bool waiting = false;     // for a request
  Clock::time_point since;  // of the wait
  Clock::time_point deadline;
  // The maximum leaves room for the largest header and the largest body together.
  beast::flat_buffer buffer{8 * 1024 + kMaxRequestBytes};
  std::optional<http::request_parser<http::string_body>> parser;
  std::string out;  // the response being written
  bool keepAlive_ = false;
};

HttpServer::HttpServer(asio::io_context& io, HttpHandler handler)
    : io_(io), handler_(std::move(handler)), sweep_(io) {}

void HttpServer::sweep() {
  sweep_.expires_after(kSweep);
  sweep_.async_wait([this, generation = generation_](beast::error_code ec) {
    // A wait that had already finished when close() cancelled the timer still arrives without an
    // error. The generation then differs, which keeps an old sweep from running beside the new
    // one.
    if (ec || generation != generation_ || !acceptor_) return;
    const auto now = Clock::now();
    // Collected first, because end() erases from connections_ and would invalidate the loop's
    // iterator.
    std::vector<std::shared_ptr<Connection>> late;
    for (const auto& c : connections_) {
      if (c->late(now)) late.push_back(c);
    }
    for (const auto& c : late) c->end();
    sweep();
  });
}

HttpServer::~HttpServer() { close(); }

bool HttpServer::open(const std::string& address, unsigned short port,
                      std::string& error) {
  boost::system::error_code ec;
  const auto parsed = asio::ip::make_address(address, ec);
  if (ec) {
    error = "not an address: " + address;
    return false;
  }
  return open(parsed, port, error);
}

bool HttpServer::open(const asio::ip::address& address, unsigned short port,
                      std::string& error) {
  // The old listener goes first, so a failed open leaves the server closed, not on its former
  // address.
  close();
  ++generation_;
  try {
    auto acceptor = std::make_unique<tcp::acceptor>(io_);
    const tcp::endpoint endpoint(address, port);
    acceptor->open(endpoint.protocol());
    acceptor->set_option(asio::socket_base::reuse_address(true));
    // Keeps the IPv6 socket from taking IPv4 traffic too, so an IPv4 listener can use the same
    // port.
    if (address.is_v6()) acceptor->set_option(asio::ip::v6_only(true));
    acceptor->bind(endpoint);
    acceptor->listen();
    // Read back because with port 0 the system picks the number.
    port_ = acceptor->local_endpoint().port();
    // Stored only once every step has succeeded. If one throws, acceptor_ stays null and the local
    // acceptor closes its socket.
    acceptor_ = std::move(acceptor);
  } catch (const boost::system::system_error& e) {
    error = bindFailure(e.code().value(), address.to_string(), "TCP", port);
    return false;
  }
  accept();
  sweep();
  return true;
}

void HttpServer::accept() {
  acceptor_->async_accept([this, generation = generation_](beast::error_code ec,
                                                           tcp::socket socket) {
    // Closed (and maybe opened anew) meanwhile: this acceptor is done.
    if (generation != generation_ || !acceptor_) return;
    if (!ec) {
      beast::error_code ignored;
      const tcp::endpoint peer = socket.remote_endpoint(ignored);
      // The peer's address cannot be read when it has already disconnected.
      if (ignored || !admit(peer.address())) {
        socket.close(ignored);
      } else {
        auto connection = std::make_shared<Connection>(*this, std::move(socket),
                                                       peer.address());
        connections_.insert(connection);
        connection->read();
      }
    }
    accept();
  });
}

bool HttpServer::admit(const asio::ip::address& source) {
  std::size_t fromSource = 0;
  std::shared_ptr<Connection> longest;
  for (const auto& c : connections_) {
    if (c->source == source) ++fromSource;
    if (c->waiting && (!longest || c->since < longest->since)) longest = c;
  }
  // Comes before any eviction, so a source at its limit cannot push out others. With 7 open the
  // eighth is let in, and with 8 the next is refused.
  if (fromSource >= kMaxPerSource) return false;
  if (connections_.size() < kMaxConnections) return true;
  // Every place is held by a request being answered, and those are not interrupted.
  if (!longest) return false;
  longest->end();
  return true;
}

void HttpServer::close() {
  ++generation_;
  sweep_.cancel();
  if (acceptor_) {
    beast::error_code ignored;
    acceptor_->close(ignored);
    acceptor_.reset();
  }
  // Each one's handlers still hold it; closing ends them.
  auto open = std::move(connections_);
  // A moved-from set has no guaranteed content, so it is emptied explicitly. The aborted handlers
  // run later, and their end() finds nothing to erase.
  connections_.clear();
  for (const auto& connection : open) {
    beast::error_code ignored;
    connection->stream.shutdown(tcp::socket::shutdown_both, ignored);
    connection->stream.close(ignored);
  }
}

bool HttpServer::isOpen() const { return acceptor_ != nullptr; }

}  // namespace varn::sorvhost::wsd
