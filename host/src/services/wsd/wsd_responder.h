// WsdResponder: the WS-Discovery responder and metadata endpoint of
// `sorv-host serve` (Linux builds with libxml2 and Boost; elsewhere
// available() is false and start() refuses).
//
// It announces the printer with Hello (after a random delay of up to
// maxDelay, WS-Discovery's APP_MAX_DELAY) whenever it comes on and whenever
// its metadata version goes up, and with Bye when it goes off or stops. It
// answers Probes whose Types and Scopes match it and Resolves of its own
// endpoint with a unicast ProbeMatches or ResolveMatches to the sender (a
// multicast Probe after a random delay of up to maxDelay), and WS-Transfer
// Gets at http://ADDRESS:PORT/wsd/... with the device's metadata. The
// hosted print service at http://ADDRESS:PORT/wsd/print answers WS-Print's
// GetPrinterElements and GetMetadata (wsd_print.h); anything else either
// endpoint does not take gets a SOAP fault.
//
// It is on while all three switches are: the back end's discovery switch,
// the store's ATTR_WSD_PRINT_ENABLED, and a deployment descriptor that maps
// the discovery servlet. Off, it sends Bye, stops listening on HTTP and
// answers nothing.
//
// It speaks IPv4 on the interface's address (multicast 239.255.255.250)
// and, where the interface has a link-local IPv6 address, IPv6 there too
// (multicast ff02::c); each reply and XAddrs go by the family asked over.
//
// Its folder (`stateDir`) holds the endpoint address, made once, the
// InstanceId, one up at every start and written durably before the first
// Hello, the metadata version, and a lock that keeps a second responder off
// the same folder.
//
// Threads: one network thread (sockets, HTTP, timers) and one watcher that
// calls the sources every `poll`; a source that blocks delays only the
// watcher. The sources are called on the watcher thread only; the members
// of WsdResponder may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "console/log.h"
#include "services/wsd/wsd_print.h"

namespace varn::sorvhost::wsd {

// Where the responder reads what it serves. Any of them may raise; the
// responder then keeps the value it had (noted once) and goes on.
struct WsdSources {
  std::function<bool()> discoveryOn;     // the back end's discovery switch
  std::function<bool()> serviceEnabled;  // ATTR_WSD_PRINT_ENABLED
  std::function<std::map<std::string, std::string>()> metadata;
  std::function<std::string()> sysName;
  std::function<std::int32_t()> interval;  // seconds between announcements
  // What the print service says of the printer: location, info, alerts.
  std::function<PrinterFacts()> printer;
};

struct WsdConfig {
  // The interface, by name or by its IPv4 address (the name wins).
  std::string interfaceName;
  std::string address = "127.0.0.1";
  unsigned short udpPort = 3702;
  unsigned short httpPort = 5357;  // 0: any free port
  std::string group = "239.255.255.250";
  // Over IPv6 too, on the interface's link-local address, when it has one.
  std::string group6 = "ff02::c";
  std::filesystem::path stateDir;    // created when missing
  std::filesystem::path descriptor;  // web.xml
  std::chrono::milliseconds maxDelay{500};
  std::chrono::milliseconds poll{250};
  // The matches one sender gets: `probeBurst` at once, then `probeRate` a
  // second.
  double probeRate = 5;
  double probeBurst = 10;
  // And all senders together: `matchBurst` at once, then `matchRate` a
  // second (see RateLimiter, wsd_guard.h).
  double matchRate = 100;
  double matchBurst = 50;
  // Progress and errors, one line each, from either thread.
  Log note;  // a plain string logs at info
};

struct WsdStatus {
  bool running = false;
  bool active = false;
  std::string address;
  std::string address6;  // empty when IPv6 is not served
  std::string endpoint;
  std::uint64_t instanceId = 0;
  std::uint64_t metadataVersion = 0;
  unsigned short httpPort = 0;
  std::uint64_t matches = 0;  // ProbeMatches and ResolveMatches sent
  std::uint64_t dropped = 0;  // datagrams not answered (refused or limited)
};

class WsdResponder {
 public:
  static bool available();

  WsdResponder();
  ~WsdResponder();  // stop()
  WsdResponder(const WsdResponder&) = delete;
  WsdResponder& operator=(const WsdResponder&) = delete;

  // Opens the folder and the sockets and starts both threads; false with
  // `error` (one line) when the interface, a port or the folder cannot be
  // had. A start that fails changes nothing in the folder.
  bool start(const WsdConfig& config, WsdSources sources, std::string& error);
  // Sends Bye if it is on, and stops both threads. Idempotent.
  void stop();
  WsdStatus status() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace varn::sorvhost::wsd
