// The inside of IppServer (libcups builds only): the state the threads
// share and the members each thread runs. Its members are defined by
// concern:
//   ipp_server.cpp       the public members: start, stop, what they tell
//   ipp_listen.cpp       the accepting thread: the port and the enable
//                        flag, accepting within the bounds, the
//                        connections' deadlines
//   ipp_connection.cpp   one connection's thread: ipps, the requests in
//                        turn, the lingering close
//   ipp_exchange.cpp     one request and its answer, on that thread
//   ipp_settings.cpp     the polling thread, and the settings a Set
//                        changes and an answer is made from
//   ipp_credentials.cpp  the TLS credentials in the server's folder
// and the HTTP framing is http_reader.h's, the bytes connection_stream.h's.
//
// Threads: the fields under `mutex` are read and written by any thread
// with it held; `config`, `sources`, `port` and `tlsOffered` are set
// before the threads start and only read after; `tlsContext` is set once,
// under `tlsOnce`. A Connection belongs to
// the accepting thread's list; its own thread reads it, sets its atomics,
// and closes its descriptor under `mutex`.
#pragma once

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

#include "services/ipp/client_notes.h"
#include "services/ipp/connection_stream.h"
#include "services/ipp/http_reader.h"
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

// The server's certificate and key, as read from its folder.
struct TlsCredentials {
  std::string certificate;
  Secret key;
};

// Makes the self-signed credentials in `dir` when they are missing, keeps
// the key private and reads both; false with `error` when the folder or a
// file in it is not of its kind (a link, a FIFO) or the credentials cannot
// be made or read.
bool prepareCredentials(const std::string& dir, TlsCredentials& credentials,
                        std::string& error);

struct Connection {
  int fd = -1;
  std::string peer;  // the client's numeric address
  bool loopback = false;
  // When its time is up the accepting thread shuts its socket down, which
  // ends any read or write that waits on it.
  Clock::time_point deadline;
  // While the connection waits on its client (the TLS handshake, reading
  // a request, sending the answer, waiting for the next), since when (a
  // count of Clock ticks); kAnswering while the server makes an answer. A
  // connection that takes longer than the request time is cut, and the longest
  // waiting one makes room for a new client.
  static constexpr Clock::rep kAnswering = INT64_MAX;
  std::atomic<Clock::rep> receivingSince{kAnswering};
  bool cut = false;  // under the server's mutex
  std::thread thread;
  std::atomic<bool> done{false};

  void receiving() { receivingSince = Clock::now().time_since_epoch().count(); }
  void answering() { receivingSince = kAnswering; }
};

struct IppServer::Impl {
  IppServerConfig config;
  IppServerSources sources;
  Clock::time_point started = Clock::now();
  // ipps is offered when the credentials could be read at the start; the
  // context is made from them once, off the starting thread (its key
  // checks take longer than the rest of the start), by tls().
  bool tlsOffered = false;
  TlsCredentials tlsCredentials;
  std::once_flag tlsOnce;
  std::unique_ptr<TlsContext> tlsContext;  // null: not made, or unusable

  mutable std::mutex mutex;  // guards what follows, up to `connections`
  IppStoreSettings settings;
  int listenFd = -1;
  std::int32_t port = 0;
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
  std::unique_ptr<ClientNotes> clientNotes;
  IppAnswerCache answers;

  void note(const std::string& line) const {
    if (config.note) config.note(line);
  }
  // A line that says something went wrong, at warning.
  void warn(const std::string& line) const { config.note.warning(line); }

  void wakeAcceptor() { wake.poke(); }

  // The TLS context, made on the first call (any thread; the others wait);
  // null when ipps is not offered or the credentials are unusable (said
  // once).
  const TlsContext* tls();

  // --- the accepting thread (ipp_listen.cpp) ---------------------------
  // Opens or closes the port as the flag says; under `mutex`.
  void applyWantedLocked();
  void acceptLoop();
  void reapLocked();
  void cutExpiredLocked();
  // Whether a connection from `peer` fits the bounds, making room by
  // cutting the longest waiting connection when one is full; under
  // `mutex`.
  bool makeRoomLocked(const std::string& peer);
  void acceptOne(int fd);

  // --- a connection's thread (ipp_connection.cpp, ipp_exchange.cpp) ----
  void serve(Connection& c);
  void lingeringClose(Connection& c, ConnectionStream& stream);
  // One request and its answer; false when the connection is to close.
  bool exchangeOne(Connection& c, ConnectionStream& stream, HttpReader& reader,
                   const std::string& host);
  // The check of the request's credentials from `peer` (ipp_login.h); the
  // key is derived outside `mutex`.
  LoginOutcome credentialsMatch(const char* authorization,
                                const std::string& peer);

  // --- the settings (ipp_settings.cpp) ---------------------------------
  void pollSettings();
  void applyChange(const IppChange& change);
  IppPrinterView viewFor(const std::string& host, bool encrypted);
  std::string statusPage();
};

}  // namespace varn::sorvhost::ipp
