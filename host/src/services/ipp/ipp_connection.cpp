// One connection, on its own thread: the wait for each request, ipps
// when the connection opens with a TLS handshake, and the lingering close
// at its end. Each request and its answer is ipp_exchange.cpp's.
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

void IppServer::Impl::serve(Connection& c) {
  // The time limit is the accepting thread's shutdown of the socket, not
  // libcups' timeout callback: with one set, libcups polls before every
  // read, which cost a quarter of a millisecond per request.
  const Exchange exchange{c.deadline};
  const http_addr_t* peerAddress = httpGetAddress(c.http);
  char peerText[256] = "?";
  if (peerAddress != nullptr) {
    httpAddrString(peerAddress, peerText, sizeof peerText);
  }
  const bool loopback =
      peerAddress != nullptr && httpAddrLocalhost(peerAddress) != 0;
  const std::string host = localHost(c.fd);

  if (!waitForData(c, exchange)) return;
  bool encrypted = false;
  unsigned char first = 0;
  if (::recv(c.fd, &first, 1, MSG_PEEK) == 1 && first == 0x16) {
    // A TLS handshake: ipps. libcups reads the credentials at each
    // handshake, so they are checked again first.
    std::string why;
    if (!tls || !credentialsFolderSafe(config.stateDir, why)) {
      if (!why.empty()) note("ipp: no ipps: " + why);
      return;
    }
    if (httpEncryption(c.http, HTTP_ENCRYPTION_ALWAYS) != 0) return;
    encrypted = true;
  }
  while (!stopping && Clock::now() < exchange.deadline) {
    if (!waitForData(c, exchange)) return;
    if (!exchangeOne(c, encrypted, loopback, host, peerText)) break;
  }
  lingeringClose(c, exchange);
}

// The client may still be sending what was not read (a document, a
// request over the bounds): closing now would reset the connection and
// could lose the answer, so the rest is read and dropped first, for at
// most a second and 1 MiB.
void IppServer::Impl::lingeringClose(Connection& c, const Exchange& exchange) {
  httpFlushWrite(c.http);
  ::shutdown(c.fd, SHUT_WR);
  const auto end =
      std::min(Clock::now() + std::chrono::seconds(1), exchange.deadline);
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

// Waits for the next request, in steps of a second so that stop() and
// the deadline are seen; false when none comes.
bool IppServer::Impl::waitForData(Connection& c, const Exchange& exchange) {
  while (!stopping && Clock::now() < exchange.deadline) {
    if (httpWait(c.http, 1000)) return true;
    if (httpGetState(c.http) == HTTP_STATE_ERROR) return false;
    // httpWait() says 0 at the end of the stream too.
    char byte;
    const ssize_t peeked = ::recv(c.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EINTR)) {
      return false;
    }
  }
  return false;
}

}  // namespace varn::sorvhost::ipp
