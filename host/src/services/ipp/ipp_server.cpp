// The IPP server: the listening socket, the connections and their HTTP
// exchange, the settings poll.
#include "services/ipp/ipp_server.h"

#if defined(SORV_HAVE_CUPS_SERVER)

#include <arpa/inet.h>
#include <cups/cups.h>
#include <cups/http.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "services/bind_error.h"
#include "services/ipp/ipp_auth.h"
#include "services/ipp/ipp_printer.h"
#include "services/ipp/ipp_request.h"
#include "services/service_files.h"
#include "services/wake_pipe.h"

#endif

namespace varn::sorvhost::ipp {

#if !defined(SORV_HAVE_CUPS_SERVER)

struct IppServer::Impl {};

bool IppServer::available() { return false; }
IppServer::IppServer() = default;
IppServer::~IppServer() = default;
bool IppServer::start(const IppServerConfig&, IppServerSources,
                      std::string& error) {
  error = "this build has no IPP server (libcups was not found)";
  return false;
}
std::int32_t IppServer::port() const { return 0; }
bool IppServer::listening() const { return false; }
bool IppServer::encrypted() const { return false; }
void IppServer::stop() {}

#else

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPoll = std::chrono::milliseconds(250);
constexpr const char* kRealm = "Basic realm=\"sorv printer\"";
// The name libcups gives the credentials it makes in the server's folder.
constexpr const char* kCommonName = "localhost";

std::string systemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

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

// The server's folder for its TLS credentials, the services' own kind
// (service_files.h: made when missing, the owner's alone, no link
// followed); nothing, with `error`, when it or a credential file in it is
// a link or not of its kind.
std::optional<varn::file::SafeFolder> credentialsFolder(const std::string& dir,
                                                        std::string& error) {
  try {
    const std::filesystem::path path(dir);
    const std::filesystem::path parent =
        path.has_parent_path() ? path.parent_path() : ".";
    varn::file::SafeFolder folder =
        openServiceFolder(parent, path.filename().string());
    for (const char* suffix : {".crt", ".key"}) {
      const std::string name = std::string(kCommonName) + suffix;
      struct stat info {};
      if (::fstatat(folder.descriptor(), name.c_str(), &info,
                    AT_SYMLINK_NOFOLLOW) == 0 &&
          !S_ISREG(info.st_mode)) {
        error = dir + "/" + name +
                " is not a regular file (a link, a FIFO or another kind)";
        return std::nullopt;
      }
    }
    return folder;
  } catch (const std::exception& e) {
    error = e.what();
    return std::nullopt;
  }
}

bool credentialsFolderSafe(const std::string& dir, std::string& error) {
  return credentialsFolder(dir, error).has_value();
}

// Makes the self-signed credentials when they are missing and keeps the
// key readable by its owner only (libcups writes it 0644). The files are
// opened without following a link and without waiting on a FIFO.
bool prepareCredentials(const std::string& dir, std::string& error) {
  std::optional<varn::file::SafeFolder> folder = credentialsFolder(dir, error);
  if (!folder) return false;
  const std::string keyName = std::string(kCommonName) + ".key";
  const std::string key = dir + "/" + keyName;
  struct stat info {};
  if (::fstatat(folder->descriptor(), keyName.c_str(), &info,
                AT_SYMLINK_NOFOLLOW) != 0) {
    const time_t tenYears = std::time(nullptr) + 10 * 365 * 86400;
    if (!cupsMakeServerCredentials(dir.c_str(), kCommonName, 0, nullptr,
                                   tenYears)) {
      error = "libcups cannot make credentials in " + dir + ": " +
              cupsLastErrorString();
      return false;
    }
    folder = credentialsFolder(dir, error);
    if (!folder) return false;
  }
  const int fd = ::openat(folder->descriptor(), keyName.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      ::fchmod(fd, 0600) != 0) {
    error = systemError("cannot keep " + key + " private");
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  if (!cupsSetServerCredentials(dir.c_str(), kCommonName, 0)) {
    error = "libcups cannot use the credentials in " + dir;
    return false;
  }
  return true;
}

struct Connection {
  http_t* http = nullptr;
  int fd = -1;
  // When its time is up the accepting thread shuts its socket down, which
  // ends any read or write that waits on it.
  Clock::time_point deadline;
  bool cut = false;
  std::thread thread;
  std::atomic<bool> done{false};
};

}  // namespace

struct IppServer::Impl {
  IppServerConfig config;
  IppServerSources sources;
  Clock::time_point started = Clock::now();

  mutable std::mutex mutex;  // guards what follows, up to `connections`
  IppStoreSettings settings;
  int listenFd = -1;
  std::int32_t port = 0;
  bool tls = false;
  bool wanted = true;     // the enable flag as last read
  bool retrying = false;  // the port could not be opened the last time
  // Counts the changes this server made; a poll that began before one is
  // dropped, so that it cannot put back what the change replaced.
  std::uint64_t changes = 0;
  std::list<Connection> connections;
  std::condition_variable changed;

  std::atomic<bool> stopping{false};
  WakePipe wake;
  std::thread acceptor;
  std::thread poller;
  std::unique_ptr<FailedLogins> failures;
  IppAnswerCache answers;

  void note(const std::string& line) const {
    if (config.note) config.note(line);
  }
  // A line that says something went wrong, at warning.
  void warn(const std::string& line) const { config.note.warning(line); }

  void wakeAcceptor() { wake.poke(); }

  // --- the port and the enable flag -----------------------------------

  // Opens or closes the port as the flag says; under `mutex`.
  void applyWantedLocked() {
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

  void pollSettings() {
    auto next = Clock::now();
    bool failing = false;
    while (!stopping) {
      next += kPoll;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_until(lock, next, [this] { return stopping.load(); });
      }
      if (stopping) return;
      IppStoreSettings fresh;
      std::uint64_t before;
      {
        std::lock_guard<std::mutex> lock(mutex);
        before = changes;
      }
      try {
        sources.settings(fresh);
        failing = false;
      } catch (const std::exception& e) {
        if (!failing)
          warn(std::string("ipp: cannot read the settings: ") + e.what());
        failing = true;
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex);
      if (changes != before) continue;
      const bool flagChanged = fresh.enabled != settings.enabled;
      settings = std::move(fresh);
      if (flagChanged) {
        wanted = settings.enabled;
        wakeAcceptor();
      }
    }
  }

  // --- accepting -------------------------------------------------------

  void acceptLoop() {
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
      const int n =
          ::poll(fds, fd >= 0 ? 2 : 1, static_cast<int>(kPoll.count()));
      failures->flush();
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

  void reapLocked() {
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->done) {
        it->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }

  void cutExpiredLocked() {
    const auto now = Clock::now();
    for (Connection& c : connections) {
      if (!c.cut && c.fd >= 0 && now >= c.deadline) {
        ::shutdown(c.fd, SHUT_RDWR);
        c.cut = true;
      }
    }
  }

  void acceptOne(int fd) {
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

  // --- one connection --------------------------------------------------

  struct Exchange {
    Clock::time_point deadline;
  };

  void serve(Connection& c) {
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
        if (!why.empty()) warn("ipp: no ipps: " + why);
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
  void lingeringClose(Connection& c, const Exchange& exchange) {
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
  bool waitForData(Connection& c, const Exchange& exchange) {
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

  bool respond(http_t* http, http_status_t status, const char* type,
               const std::string& body, bool keep) {
    httpClearFields(http);
    if (!keep) httpSetKeepAlive(http, HTTP_KEEPALIVE_OFF);
    if (status == HTTP_STATUS_UNAUTHORIZED) {
      httpSetField(http, HTTP_FIELD_WWW_AUTHENTICATE, kRealm);
    }
    if (type != nullptr) httpSetField(http, HTTP_FIELD_CONTENT_TYPE, type);
    // httpSetLength(0) would mean a chunked body.
    httpSetField(http, HTTP_FIELD_CONTENT_LENGTH,
                 std::to_string(body.size()).c_str());
    if (httpWriteResponse(http, status) != 0) return false;
    if (!body.empty() && httpWrite2(http, body.data(), body.size()) !=
                             static_cast<ssize_t>(body.size())) {
      return false;
    }
    return keep;
  }

  // Writes `response`; true when it went out and the connection is to be
  // kept.
  // Writes the encoded answer `body` in one piece; true when it went out
  // and the connection is to be kept.
  bool respondIpp(http_t* http, const std::string& body, bool keep) {
    if (body.empty()) return false;
    httpClearFields(http);
    if (!keep) httpSetKeepAlive(http, HTTP_KEEPALIVE_OFF);
    httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
    httpSetLength(http, body.size());
    if (httpWriteResponse(http, HTTP_STATUS_OK) != 0) return false;
    return httpWrite2(http, body.data(), body.size()) ==
               static_cast<ssize_t>(body.size()) &&
           keep;
  }

  // One request and its answer; false when the connection is to close.
  bool exchangeOne(Connection& c, bool encrypted, bool loopback,
                   const std::string& host, const char* peer) {
    http_t* http = c.http;
    char resource[1024];
    const http_state_t method =
        httpReadRequest(http, resource, sizeof resource);
    if (method == HTTP_STATE_WAITING) return false;
    if (method == HTTP_STATE_ERROR || method == HTTP_STATE_UNKNOWN_METHOD ||
        method == HTTP_STATE_UNKNOWN_VERSION) {
      respond(http, HTTP_STATUS_BAD_REQUEST, nullptr, "", false);
      return false;
    }
    http_status_t fields;
    while ((fields = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
    }
    if (fields != HTTP_STATUS_OK) {
      respond(http, HTTP_STATUS_BAD_REQUEST, nullptr, "", false);
      return false;
    }
    // HTTP/1.1 keeps the connection unless told otherwise, HTTP/1.0 only
    // when told to.
    const char* connection = httpGetField(http, HTTP_FIELD_CONNECTION);
    const bool keep =
        httpGetVersion(http) >= HTTP_VERSION_1_1
            ? connection == nullptr || ::strcasecmp(connection, "close") != 0
            : connection != nullptr &&
                  ::strcasecmp(connection, "keep-alive") == 0;
    httpSetKeepAlive(http, keep ? HTTP_KEEPALIVE_ON : HTTP_KEEPALIVE_OFF);
    // httpReadRequest() gives the method as the state of a request whose
    // body is still to come: POST for a POST.
    const bool post = method == HTTP_STATE_POST;
    if (std::strcmp(resource, kPrinterPath) != 0 &&
        !(!post && std::strcmp(resource, "/") == 0)) {
      return respond(http, HTTP_STATUS_NOT_FOUND, nullptr, "", keep && !post);
    }
    if (!post) {
      if (method != HTTP_STATE_GET && method != HTTP_STATE_HEAD) {
        return respond(http, HTTP_STATUS_NOT_IMPLEMENTED, nullptr, "", false);
      }
      return respond(http, HTTP_STATUS_OK, "text/plain; charset=utf-8",
                     method == HTTP_STATE_HEAD ? "" : statusPage(), keep);
    }
    const char* type = httpGetField(http, HTTP_FIELD_CONTENT_TYPE);
    if (type == nullptr || ::strncasecmp(type, "application/ipp", 15) != 0) {
      respond(http, HTTP_STATUS_UNSUPPORTED_MEDIATYPE, nullptr, "", false);
      return false;
    }
    if (httpGetExpect(http) == HTTP_STATUS_CONTINUE) {
      httpWriteResponse(http, HTTP_STATUS_CONTINUE);
    }
    const IppReader read = [http](unsigned char* buffer, size_t size) {
      return httpRead2(http, reinterpret_cast<char*>(buffer), size);
    };
    IppDecodeError error;
    IppMessage request = decodeIpp(read, config.limits, error);
    if (!request) {
      respond(http,
              error == IppDecodeError::malformed
                  ? HTTP_STATUS_BAD_REQUEST
                  : HTTP_STATUS_REQUEST_TOO_LARGE,
              nullptr, "", false);
      return false;
    }
    // Document data after the message is not read: the connection closes
    // after the answer.
    const bool more = keep && httpGetRemaining(http) == 0;

    IppCaller caller;
    if (needsCredentials(request.get())) {
      if (!mayGiveCredentials(encrypted, loopback)) {
        IppMessage response(ippNewResponse(request.get()));
        ippSetStatusCode(response.get(), IPP_STATUS_ERROR_FORBIDDEN);
        ippAddString(response.get(), IPP_TAG_OPERATION, IPP_TAG_TEXT,
                     "status-message", nullptr,
                     "credentials are taken only over ipps or from loopback");
        return respondIpp(http, encodeIpp(response.get()), more);
      }
      const char* authorization = httpGetField(http, HTTP_FIELD_AUTHORIZATION);
      bool good;
      {
        std::lock_guard<std::mutex> lock(mutex);
        good = adminCredentialsMatch(authorization, settings.adminKey.text());
      }
      if (!good) {
        if (authorization != nullptr && authorization[0] != '\0') {
          failures->failed(peer, FailedLogins::Clock::now(),
                           basicUser(authorization));
        }
        return respond(http, HTTP_STATUS_UNAUTHORIZED, nullptr, "", more);
      }
      caller.authenticated = true;
    }
    std::string body;
    try {
      const IppPrinterView view = viewFor(host, encrypted);
      body = answers.answer(
          request.get(), caller, view,
          [this](const IppChange& change) { applyChange(change); });
    } catch (const std::exception& e) {
      warn(std::string("ipp: cannot answer: ") + e.what());
      IppMessage response(ippNewResponse(request.get()));
      ippSetStatusCode(response.get(), IPP_STATUS_ERROR_INTERNAL);
      body = encodeIpp(response.get());
    }
    return respondIpp(http, body, more);
  }

  // A checked, authenticated change, through the sources; once stored, the
  // next request reads it back before the next poll.
  void applyChange(const IppChange& change) {
    try {
      sources.apply(change);
    } catch (const std::exception& e) {
      warn(std::string("ipp: a change was not stored: ") + e.what());
      throw;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (change.location) settings.location = *change.location;
    if (change.info) settings.info = *change.info;
    ++changes;
  }

  IppPrinterView viewFor(const std::string& host, bool encrypted) {
    IppPrinterView view;
    {
      std::lock_guard<std::mutex> lock(mutex);
      view.name = settings.name;
      view.location = settings.location;
      view.info = settings.info;
    }
    const std::string authority = host + ":" + std::to_string(port);
    view.uris.emplace_back("ipp://" + authority + kPrinterPath, "none");
    if (tls) {
      view.uris.emplace_back("ipps://" + authority + kPrinterPath, "tls");
    }
    // The URI the client used comes first.
    if (encrypted) std::swap(view.uris.front(), view.uris.back());
    view.moreInfo = "http://" + authority + "/";
    view.makeAndModel = config.makeAndModel;
    const auto up =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started)
            .count();
    view.upTime = static_cast<std::int32_t>(std::max<long long>(1, up + 1));
    view.alerts = sources.alerts();
    view.integers = sources.integers();
    return view;
  }

  std::string statusPage() {
    std::lock_guard<std::mutex> lock(mutex);
    return "printer-name: " + settings.name +
           "\nprinter-location: " + settings.location +
           "\nprinter-info: " + settings.info + "\nIPP: ipp://" +
           config.address + ":" + std::to_string(port) + kPrinterPath + "\n";
  }
};

bool IppServer::available() { return true; }

IppServer::IppServer() = default;

IppServer::~IppServer() { stop(); }

bool IppServer::start(const IppServerConfig& config, IppServerSources sources,
                      std::string& error) {
  if (impl_) {
    error = "the IPP server runs already";
    return false;
  }
  auto impl = std::make_unique<Impl>();
  impl->config = config;
  impl->sources = std::move(sources);
  impl->failures = std::make_unique<FailedLogins>(impl->config.note);
  try {
    impl->sources.settings(impl->settings);
  } catch (const std::exception& e) {
    error = std::string("cannot read the IPP server's settings: ") + e.what();
    return false;
  }
  impl->wanted = impl->settings.enabled;
  // The port is taken at start even when the flag is off, so that a free
  // port (0) is known. A port in use is taken as soon as it is free (the
  // accepting thread tries every second); an address that cannot be
  // bound at all fails now.
  std::int32_t bound = config.port;
  bool retry = false;
  const int fd = openListener(config.address, config.port, bound, error, retry);
  if (fd < 0 && !(retry && config.port != 0)) return false;
  impl->port = bound;
  if (fd < 0) {
    impl->warn("ipp: " + error + "; trying again every second");
    impl->retrying = true;
    error.clear();
  } else if (impl->wanted) {
    impl->listenFd = fd;
  } else {
    ::close(fd);
  }
  if (!config.stateDir.empty()) {
    std::string why;
    if (prepareCredentials(config.stateDir, why)) {
      impl->tls = true;
    } else {
      impl->warn("ipp: no ipps: " + why);
    }
  }
  if (!impl->wake.open(error)) {
    error = "cannot make a pipe: " + error;
    if (impl->listenFd >= 0) ::close(impl->listenFd);
    return false;
  }
  Impl* server = impl.get();
  impl->acceptor = std::thread([server] { server->acceptLoop(); });
  impl->poller = std::thread([server] { server->pollSettings(); });
  impl_ = std::move(impl);
  return true;
}

std::int32_t IppServer::port() const { return impl_ ? impl_->port : 0; }

bool IppServer::listening() const {
  if (!impl_) return false;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->listenFd >= 0;
}

bool IppServer::encrypted() const { return impl_ && impl_->tls; }

void IppServer::stop() {
  if (!impl_) return;
  Impl& s = *impl_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stopping = true;
    for (Connection& c : s.connections) {
      if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
    }
  }
  s.changed.notify_all();
  s.wakeAcceptor();
  s.acceptor.join();
  s.poller.join();
  for (Connection& c : s.connections) c.thread.join();
  s.connections.clear();
  if (s.listenFd >= 0) ::close(s.listenFd);
  s.wake.close();
  impl_.reset();
}

#endif

}  // namespace varn::sorvhost::ipp
