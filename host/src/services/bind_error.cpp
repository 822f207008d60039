// The bind failures' words and the UDP probe (see bind_error.h).
#include "services/bind_error.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varn::sorvhost {
namespace {

// A UDP socket bound to `address` and `port`, or -1 with errno set.
int boundUdpSocket(const std::string& address, std::int32_t port) {
  addrinfo hints{};
  // Numeric address and port only, so no name lookup can delay the probe.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0 ||
      found == nullptr) {
    // getaddrinfo() reports through its own codes, not errno; this value makes bindFailure() say
    // that the address is not available on this machine.
    errno = EADDRNOTAVAIL;
    return -1;
  }
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC,
                          found->ai_protocol);
  if (fd >= 0 && ::bind(fd, found->ai_addr, found->ai_addrlen) != 0) {
    // The clean-up calls may change errno, and the callers take the reason for the failed bind
    // from it.
    const int saved = errno;
    ::close(fd);
    ::freeaddrinfo(found);
    errno = saved;
    return -1;
  }
  ::freeaddrinfo(found);
  return fd;
}

}  // namespace

int udpBindError(const std::string& address, std::int32_t port) {
  const int fd = boundUdpSocket(address, port);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

std::int32_t freeUdpPort(const std::string& address, std::string& error) {
  // Binding port 0 makes the kernel choose a free port, which getsockname() then reads back.
  const int fd = boundUdpSocket(address, 0);
  if (fd < 0) {
    error = bindFailure(errno, address, "UDP", 0);
    return 0;
  }
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  std::int32_t port = 0;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    // The port is stored in network byte order, and its place depends on the address family the
    // text resolved to.
    port = ntohs(local.ss_family == AF_INET6
                     ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  }
  ::close(fd);
  if (port == 0) error = std::strerror(errno);
  return port;
}

}  // namespace varn::sorvhost
