// One connection, on its own thread: ipps when the connection opens with
// a TLS handshake, its requests in turn, and the lingering close at its
// end. Each request and its answer is ipp_exchange.cpp's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "services/ipp/ipp_server_impl.h"

namespace varn::sorvhost::ipp {

namespace {

// The numeric address of the connection's own end, for the URIs it is
// told ("[::1]" for IPv6).
std::string localHost(int fd) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  char text[INET6_ADDRSTRLEN] = "127.0.0.1";
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    if (local.ss_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr,
                  text, sizeof text);
      return std::string("[") + text + "]";
    }
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&local)->sin_addr,
                text, sizeof text);
  }
  return text;
}

}  // namespace

const TlsContext* IppServer::Impl::tls() {
  std::call_once(tlsOnce, [this] {
    if (!tlsOffered) return;
    std::string error;
    tlsContext =
        TlsContext::make(tlsCredentials.certificate, tlsCredentials.key, error);
    if (!tlsContext) {
      warn("ipp: no ipps: " + config.stateDir + ": " + error);
    }
    wipe(tlsCredentials.key.text());
  });
  return tlsContext.get();
}

void IppServer::Impl::serve(Connection& c) {
  // The deadlines are the accepting thread's shutdown of the socket, which
  // ends any read or write here: no read polls first.
  ConnectionStream stream(c.fd);
  const std::string host = localHost(c.fd);
  unsigned char first = 0;
  ssize_t peeked;
  do {
    peeked = ::recv(c.fd, &first, 1, MSG_PEEK);
  } while (peeked < 0 && errno == EINTR);
  if (peeked != 1) return;
  if (first == 0x16) {
    // A TLS handshake: ipps.
    const TlsContext* context = tls();
    if (context == nullptr) return;
    std::string why;
    if (!stream.startTls(*context, why)) {
      clientNotes->event(
          ClientNotes::tlsFailed,
          "ipp: a TLS handshake from " + c.peer + " failed: " + why);
      return;
    }
  }
  HttpReader reader(
      [&stream](char* buffer, std::size_t size) {
        return stream.receive(buffer, size);
      },
      HttpBounds{config.maxHeadBytes});
  while (!stopping) {
    c.receiving();
    if (!exchangeOne(c, stream, reader, host)) break;
  }
  lingeringClose(c, stream);
}

// After an answer that closes the connection nothing more is parsed or
// answered; the client may still be sending what was not read (a
// document, a request over the bounds), and closing now would reset the
// connection and could lose the answer, so what comes is dropped unread
// for at most a second and 1 MiB.
void IppServer::Impl::lingeringClose(Connection& c, ConnectionStream& stream) {
  stream.endTls();
  ::shutdown(c.fd, SHUT_WR);
  const auto end = std::min(Clock::now() + std::chrono::seconds(1), c.deadline);
  std::size_t dropped = 0;
  while (!stopping && dropped < (1u << 20) && Clock::now() < end) {
    pollfd p{c.fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[16384];
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return;
    dropped += static_cast<std::size_t>(n);
  }
}

}  // namespace varn::sorvhost::ipp
