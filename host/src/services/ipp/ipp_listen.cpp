// The accepting thread: the listening socket, opened and closed as the
// enable flag says (and tried again every second while its port is in
// use), the connections accepted, their deadlines enforced by shutting
// their sockets down, and the ended ones joined. start() opens the first
// socket on the caller's thread.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "services/bind_error.h"
#include "services/ipp/ipp_server_impl.h"

namespace varn::sorvhost::ipp {

// A listening TCP socket on `address`:`port` (0: a free one); -1 with
// `error`, and `retry` true when the port may be free later (in use).
int openListener(const std::string& address, std::int32_t port,
                 std::int32_t& bound, std::string& error, bool& retry) {
  retry = false;
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0 ||
      found == nullptr) {
    error = "not a numeric address: " + address;
    return -1;
  }
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC,
                          found->ai_protocol);
  if (fd < 0) {
    error = systemError("cannot make a socket");
    ::freeaddrinfo(found);
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const bool ok = ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 &&
                  ::listen(fd, 64) == 0;
  ::freeaddrinfo(found);
  if (!ok) {
    retry = errno == EADDRINUSE;
    error = bindFailure(errno, address, "TCP", port);
    ::close(fd);
    return -1;
  }
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  bound = ntohs(local.ss_family == AF_INET6
                    ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  return fd;
}

// Opens or closes the port as the flag says; under `mutex`.
void IppServer::Impl::applyWantedLocked() {
  if (wanted && listenFd < 0) {
    std::string error;
    std::int32_t bound = 0;
    bool retry = false;
    listenFd = openListener(config.address, port, bound, error, retry);
    if (listenFd < 0) {
      // Said once; tried again every second.
      if (!retrying) warn("ipp: " + error + "; trying again every second");
      retrying = true;
    } else {
      retrying = false;
      note("ipp: IPP server on " + config.address + " TCP port " +
           std::to_string(port) + " open");
    }
  } else if (!wanted && listenFd >= 0) {
    ::close(listenFd);
    listenFd = -1;
    for (Connection& c : connections) {
      if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
    }
    note("ipp: IPP server port " + std::to_string(port) +
         " closed (ATTR_IPP_ENABLED is off)");
  }
}

void IppServer::Impl::acceptLoop() {
  auto lastRetry = Clock::now();
  while (!stopping) {
    int fd;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (wanted && listenFd < 0 &&
          Clock::now() - lastRetry >= std::chrono::seconds(1)) {
        lastRetry = Clock::now();
        applyWantedLocked();
      }
      fd = listenFd;
      reapLocked();
      cutExpiredLocked();
    }
    pollfd fds[2] = {{wake.readEnd(), POLLIN, 0}, {fd, POLLIN, 0}};
    const int n = ::poll(fds, fd >= 0 ? 2 : 1, static_cast<int>(kPoll.count()));
    logins->flush();
    clientNotes->flush();
    if (n < 0 && errno != EINTR) {
      warn(systemError("ipp: poll failed"));
      return;
    }
    if (n <= 0) continue;
    if (fds[0].revents != 0) {
      wake.drain();
      std::lock_guard<std::mutex> lock(mutex);
      applyWantedLocked();
      continue;
    }
    if (fd >= 0 && (fds[1].revents & POLLIN) != 0) acceptOne(fd);
  }
}

void IppServer::Impl::reapLocked() {
  for (auto it = connections.begin(); it != connections.end();) {
    if (it->done) {
      it->thread.join();
      it = connections.erase(it);
    } else {
      ++it;
    }
  }
}

void IppServer::Impl::cutExpiredLocked() {
  const auto now = Clock::now();
  const Clock::rep lateSince =
      (now - config.requestTime).time_since_epoch().count();
  for (Connection& c : connections) {
    if (c.cut || c.fd < 0) continue;
    const Clock::rep since = c.receivingSince;
    if (now >= c.deadline ||
        (since != Connection::kAnswering && since <= lateSince)) {
      ::shutdown(c.fd, SHUT_RDWR);
      c.cut = true;
    }
  }
}

bool IppServer::Impl::makeRoomLocked(const std::string& peer) {
  // Within each bound in turn (the source's, then all), the connection
  // that has waited longest for its request gives way; one that is
  // answering never does.
  for (const bool ofPeer : {true, false}) {
    std::size_t open = 0;
    Connection* longest = nullptr;
    for (Connection& c : connections) {
      if (c.cut || c.fd < 0 || (ofPeer && c.peer != peer)) continue;
      ++open;
      const Clock::rep since = c.receivingSince;
      if (since != Connection::kAnswering &&
          (longest == nullptr || since < longest->receivingSince)) {
        longest = &c;
      }
    }
    const std::size_t bound =
        ofPeer ? config.maxConnectionsPerSource : config.maxConnections;
    if (open < bound) continue;
    if (longest == nullptr || open > bound) return false;
    ::shutdown(longest->fd, SHUT_RDWR);
    longest->cut = true;
  }
  return true;
}

namespace {

// The numeric address of `address`, an IPv4-mapped one as IPv4, and
// whether it is a loopback address.
std::string numeric(const sockaddr_storage& address, bool& loopback) {
  char text[INET6_ADDRSTRLEN] = "?";
  loopback = false;
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    loopback = (ntohl(in.sin_addr.s_addr) >> 24) == 127;
  } else if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
      in_addr v4{};
      std::memcpy(&v4, in6.sin6_addr.s6_addr + 12, sizeof v4);
      ::inet_ntop(AF_INET, &v4, text, sizeof text);
      loopback = (ntohl(v4.s_addr) >> 24) == 127;
    } else {
      ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
      loopback = IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr) != 0;
    }
  }
  return text;
}

}  // namespace

void IppServer::Impl::acceptOne(int listener) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&address),
                           &length, SOCK_CLOEXEC);
  if (fd < 0) return;
  bool loopback = false;
  std::string peer = numeric(address, loopback);
  std::lock_guard<std::mutex> lock(mutex);
  reapLocked();
  if (stopping || !makeRoomLocked(peer)) {
    ::close(fd);
    return;
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  Connection& c = connections.emplace_back();
  c.fd = fd;
  c.peer = std::move(peer);
  c.loopback = loopback;
  c.deadline = Clock::now() + config.connectionTime;
  c.receiving();
  c.thread = std::thread([this, &c] {
    // A write to a connection the client closed fails rather than
    // raising SIGPIPE (OpenSSL writes with write(2)).
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    serve(c);
    // Under the lock, so that no one shuts down the descriptor's number
    // after it is closed and taken again.
    std::lock_guard<std::mutex> done(mutex);
    ::close(c.fd);
    c.fd = -1;
    c.done = true;
  });
}

}  // namespace varn::sorvhost::ipp
