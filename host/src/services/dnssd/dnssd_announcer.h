// DnsSdAnnouncer: publishes the IPP server's `_ipp._tcp` service (and
// `_ipps._tcp` where the port takes TLS), each with its `_print` subtype,
// through the system's avahi-daemon; it never answers multicast DNS itself.
//
// A daemon that is not running is no error: it is said once through the
// note, and the services are published as soon as one starts (and again
// after a daemon restarts). A name that another host holds is replaced by
// Avahi's alternative ("Name #2"), and said.
//
// Threads: start(), announce() and stop() by the owner, from any one
// thread at a time; the note runs on Avahi's own thread. Destruction stops.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "services/dnssd/dnssd_record.h"

namespace varn::sorvhost::dnssd {

class DnsSdAnnouncer {
 public:
  using Note = std::function<void(const std::string&)>;

  // Whether this build has Avahi's client library; `why` says why not.
  static bool available(std::string* why = nullptr);

  DnsSdAnnouncer();
  ~DnsSdAnnouncer();
  DnsSdAnnouncer(const DnsSdAnnouncer&) = delete;
  DnsSdAnnouncer& operator=(const DnsSdAnnouncer&) = delete;

  // Starts Avahi's thread and its client; false with `error` (one line)
  // when Avahi cannot be used at all.
  bool start(Note note, std::string& error);
  // Publishes `printer` in place of what was published, or withdraws
  // every service with nullopt. A printer equal to the one published
  // changes nothing.
  void announce(const std::optional<DnsSdPrinter>& printer);
  // Withdraws the services and stops the thread; idempotent.
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace varn::sorvhost::dnssd
