// The accepting thread: the listening socket, opened and closed as the
// enable flag says (and tried again every second while its port is in
// use), the connections accepted, their deadlines enforced by shutting
// their sockets down, and the ended ones joined. start() opens the first
// socket on the caller's thread.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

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
    error = systemError("cannot listen on " + address + " TCP port " +
                        std::to_string(port));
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
      if (!retrying) note("ipp: " + error + "; trying again every second");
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
    if (n < 0 && errno != EINTR) {
      note(systemError("ipp: poll failed"));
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
  for (Connection& c : connections) {
    if (!c.cut && c.fd >= 0 && now >= c.deadline) {
      ::shutdown(c.fd, SHUT_RDWR);
      c.cut = true;
    }
  }
}

void IppServer::Impl::acceptOne(int fd) {
  http_t* http = httpAcceptConnection(fd, 1);
  if (http == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex);
  reapLocked();
  if (connections.size() >= config.maxConnections || stopping) {
    httpClose(http);
    return;
  }
  Connection& c = connections.emplace_back();
  c.http = http;
  c.fd = httpGetFd(http);
  c.deadline = Clock::now() + config.connectionTime;
  c.thread = std::thread([this, &c] {
    serve(c);
    // Under the lock, so that no one shuts down the descriptor's number
    // after it is closed and taken again.
    std::lock_guard<std::mutex> done(mutex);
    httpClose(c.http);
    c.fd = -1;
    c.done = true;
  });
}

}  // namespace varn::sorvhost::ipp
