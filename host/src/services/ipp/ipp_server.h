// IppServer: the IPP server of `sorv-host serve`: HTTP/1.1 of its own
// (http_reader.h) over plain sockets or TLS through OpenSSL, and IPP
// messages through libcups (ippRead, ippWrite). Linux builds that found
// libcups; elsewhere available() is false and start() refuses.
//
// It serves one printer, ipp://ADDRESS:PORT/ipp/print (ipp_printer.h says
// what it answers), and ipps on the same port when TLS credentials could
// be made: a connection that opens with a TLS handshake is encrypted, with
// TLS 1.2 or later.
//
// Bounds: a request's head (maxHeadBytes, answered 431), its size and
// attribute count (IppLimits, 413); a request must come whole within
// requestTime of the connection's start or of the last answer (an idle
// connection too), and a connection lasts at most connectionTime,
// whatever it is doing: when one is up the connection is closed. At most
// maxConnections connections at once, and maxConnectionsPerSource from one
// address; a new connection over a bound closes the one of that bound
// that has waited longest for its request, or is closed at once when all
// of them are answering. Set-Printer-Attributes needs the admin's
// credentials (ipp_auth.h), and credentials are taken only on an encrypted
// connection or from a loopback address; failed logins, and every other
// line a client can cause, are reported at most once a second
// (client_notes.h).
//
// The store's enable flag: the settings source's `enabled` closes the
// listening port (and ends the open connections) when false and opens it
// again when true, within about a second of the source saying so.
//
// Threads: one accepting thread, one thread that polls the settings, one
// thread per open connection. The sources are called on those threads, at
// once; `settings` only on the polling thread. The members of IppServer
// may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/log.h"
#include "data/secret.h"
#include "services/ipp/ipp_types.h"

namespace varn::sorvhost::ipp {

// What the server reads of the store.
struct IppStoreSettings {
  std::string name;      // printer-name
  std::string location;  // printer-location
  std::string info;      // printer-info
  Secret adminKey;       // the stored admin key, 32 hex digits, or empty
  bool enabled = true;   // whether the port is open
};

// Where the server reads and writes the printer. Any of them may raise:
// a request then gets server-error-internal-error, a failed settings poll
// keeps what the last good one read, and the server goes on.
struct IppServerSources {
  // Polled about four times a second, on the polling thread only, so that
  // a slow store holds no request up.
  std::function<void(IppStoreSettings&)> settings;
  std::function<std::vector<IppAlert>()> alerts;
  std::function<std::map<std::string, std::int32_t>()> integers;
  // A checked, authenticated change; it reaches the store before the
  // server answers.
  IppApply apply;
};

struct IppServerConfig {
  std::string address = "127.0.0.1";
  // 0: a free port, which port() then tells.
  std::int32_t port = 8631;
  // The server's own folder, for its TLS credentials; empty: no ipps.
  // Made 0700 when missing. When it or a file in it is a link or not of
  // its kind, the server serves without ipps and says why; nothing is
  // read or written through it.
  std::string stateDir;
  std::string makeAndModel = "sorv remote-management printer";
  // printer-uuid's UUID, without "urn:uuid:"; empty: no printer-uuid.
  std::string uuid;
  IppLimits limits;
  // The request line and the fields, repeated ones counted.
  std::size_t maxHeadBytes = 16 * 1024;
  std::size_t maxConnections = 16;
  std::size_t maxConnectionsPerSource = 8;
  std::chrono::milliseconds requestTime{10000};
  std::chrono::milliseconds connectionTime{30000};
  // Progress and errors, one line each, from any of the server's threads.
  Log note;  // a plain string logs at info
};

class IppServer {
 public:
  // Whether this build has the server.
  static bool available();

  IppServer();
  ~IppServer();  // stop()
  IppServer(const IppServer&) = delete;
  IppServer& operator=(const IppServer&) = delete;

  // Reads the settings once, opens the port unless they say it is
  // disabled, and starts the threads: false with `error` (one line) when
  // the port cannot be opened or the settings cannot be read.
  bool start(const IppServerConfig& config, IppServerSources sources,
             std::string& error);
  // The port the server serves (also while disabled), 0 before start.
  std::int32_t port() const;
  // Whether the port is open now.
  bool listening() const;
  // Whether ipps is offered.
  bool encrypted() const;
  // Closes the port and every connection and joins the threads.
  // Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace varn::sorvhost::ipp
