// The inside of IppServer (libcups builds only): the state the threads
// share and the members each thread runs. Its members are defined by
// concern:
//   ipp_server.cpp       the public members: start, stop, what they tell
//   ipp_listen.cpp       the accepting thread: the port and the enable
//                        flag, accepting, the connections' deadlines
//   ipp_connection.cpp   one connection's thread: waiting for requests,
//                        ipps, the lingering close
//   ipp_exchange.cpp     one request and its answer, on that thread
//   ipp_settings.cpp     the polling thread, and the settings a Set
//                        changes and an answer is made from
//   ipp_credentials.cpp  the TLS credentials in the server's folder
//
// Threads: the fields under `mutex` are read and written by any thread
// with it held; `config`, `sources`, `port` and `tls` are set before the
// threads start and only read after. A Connection belongs to the
// accepting thread's list; its own thread reads it, and its descriptor is
// closed and cleared under `mutex`.
#pragma once

#include <cups/http.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "services/ipp/ipp_auth.h"
#include "services/ipp/ipp_login.h"
#include "services/ipp/ipp_printer.h"
#include "services/ipp/ipp_server.h"
#include "services/wake_pipe.h"

namespace varn::sorvhost::ipp {

using Clock = std::chrono::steady_clock;
inline constexpr auto kPoll = std::chrono::milliseconds(250);

inline std::string systemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// A listening TCP socket on `address`:`port` (0: a free one); -1 with
// `error`, and `retry` true when the port may be free later (in use).
int openListener(const std::string& address, std::int32_t port,
                 std::int32_t& bound, std::string& error, bool& retry);

// Whether the credentials folder `dir` and its credential files are of
// their kind (no link, regular files); false with `error` when not.
bool credentialsFolderSafe(const std::string& dir, std::string& error);
// Makes the self-signed credentials in `dir` when they are missing, keeps
// the key private and hands them to libcups; false with `error`.
bool prepareCredentials(const std::string& dir, std::string& error);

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
  std::unique_ptr<AdminLogin> logins;
  IppAnswerCache answers;

  void note(const std::string& line) const {
    if (config.note) config.note(line);
  }

  void wakeAcceptor() { wake.poke(); }

  // --- the accepting thread (ipp_listen.cpp) ---------------------------
  // Opens or closes the port as the flag says; under `mutex`.
  void applyWantedLocked();
  void acceptLoop();
  void reapLocked();
  void cutExpiredLocked();
  void acceptOne(int fd);

  // --- a connection's thread (ipp_connection.cpp, ipp_exchange.cpp) ----
  struct Exchange {
    Clock::time_point deadline;
  };
  void serve(Connection& c);
  void lingeringClose(Connection& c, const Exchange& exchange);
  bool waitForData(Connection& c, const Exchange& exchange);
  bool respond(http_t* http, http_status_t status, const char* type,
               const std::string& body, bool keep);
  bool respondIpp(http_t* http, const std::string& body, bool keep);
  bool exchangeOne(Connection& c, bool encrypted, bool loopback,
                   const std::string& host, const char* peer);

  // --- the settings (ipp_settings.cpp) ---------------------------------
  void pollSettings();
  void applyChange(const IppChange& change);
  IppPrinterView viewFor(const std::string& host, bool encrypted);
  std::string statusPage();
};

}  // namespace varn::sorvhost::ipp
