// The HTTP server: an acceptor and one Connection per client.
#include "services/wsd/wsd_http.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>

#include "services/bind_error.h"
#include "services/wsd/wsd_soap.h"

namespace varn::sorvhost::wsd {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct HttpServer::Connection
    : public std::enable_shared_from_this<HttpServer::Connection> {
  Connection(HttpServer& server, tcp::socket socket)
      : server(server), stream(std::move(socket)) {}

  void read() {
    parser.emplace();
    parser->header_limit(8 * 1024);
    parser->body_limit(kMaxRequestBytes);
    stream.expires_after(kRequestTimeout);
    http::async_read(
        stream, buffer, *parser,
        [self = shared_from_this()](beast::error_code ec, std::size_t) {
          self->onRead(ec);
        });
  }

  void onRead(beast::error_code ec) {
    // Too large: said so, and the connection ends after it.
    if (ec == http::error::body_limit || ec == http::error::header_limit) {
      HttpReply reply;
      reply.status = ec == http::error::body_limit ? 413 : 431;
      reply.contentType = "text/plain";
      return write(reply, 11, false);
    }
    if (ec) return end();
    http::request<http::string_body> request = parser->release();
    std::string body = std::move(request.body());
    write(server.handler_(std::string(request.method_string()),
                          std::string(request.target()), body),
          request.version(), request.keep_alive());
  }

  void write(HttpReply reply, unsigned version, bool keepAlive) {
    response.emplace();
    response->result(reply.status);
    response->version(version);
    response->set(http::field::content_type, reply.contentType);
    response->keep_alive(keepAlive);
    response->body() = std::move(reply.body);
    response->prepare_payload();
    stream.expires_after(kRequestTimeout);
    http::async_write(
        stream, *response,
        [self = shared_from_this()](beast::error_code ec, std::size_t) {
          self->onWrite(ec);
        });
  }

  void onWrite(beast::error_code ec) {
    if (ec || !response->keep_alive()) return end();
    read();
  }

  void end() {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.close();
    server.connections_.erase(shared_from_this());
  }

  HttpServer& server;
  beast::tcp_stream stream;
  beast::flat_buffer buffer{8 * 1024 + kMaxRequestBytes};
  std::optional<http::request_parser<http::string_body>> parser;
  std::optional<http::response<http::string_body>> response;
};

HttpServer::HttpServer(asio::io_context& io, HttpHandler handler)
    : io_(io), handler_(std::move(handler)) {}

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
  close();
  ++generation_;
  try {
    auto acceptor = std::make_unique<tcp::acceptor>(io_);
    const tcp::endpoint endpoint(address, port);
    acceptor->open(endpoint.protocol());
    acceptor->set_option(asio::socket_base::reuse_address(true));
    if (address.is_v6()) acceptor->set_option(asio::ip::v6_only(true));
    acceptor->bind(endpoint);
    acceptor->listen();
    port_ = acceptor->local_endpoint().port();
    acceptor_ = std::move(acceptor);
  } catch (const boost::system::system_error& e) {
    error = bindFailure(e.code().value(), address.to_string(), "TCP", port);
    return false;
  }
  accept();
  return true;
}

void HttpServer::accept() {
  acceptor_->async_accept([this, generation = generation_](beast::error_code ec,
                                                           tcp::socket socket) {
    // Closed (and maybe opened anew) meanwhile: this acceptor is done.
    if (generation != generation_ || !acceptor_) return;
    if (!ec) {
      if (connections_.size() >= kMaxConnections) {
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        auto connection =
            std::make_shared<Connection>(*this, std::move(socket));
        connections_.insert(connection);
        connection->read();
      }
    }
    accept();
  });
}

void HttpServer::close() {
  ++generation_;
  if (acceptor_) {
    beast::error_code ignored;
    acceptor_->close(ignored);
    acceptor_.reset();
  }
  // Each one's handlers still hold it; closing ends them.
  auto open = std::move(connections_);
  connections_.clear();
  for (const auto& connection : open) {
    beast::error_code ignored;
    connection->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    connection->stream.close();
  }
}

bool HttpServer::isOpen() const { return acceptor_ != nullptr; }

}  // namespace varn::sorvhost::wsd
