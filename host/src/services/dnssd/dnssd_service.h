// DnsSdService: serve's DNS-SD announcement of its IPP server, following
// the store: the instance name is ATTR_SNMP_SYS_NAME (IPP's printer-name)
// and the TXT record's note ATTR_SNMP_SYS_LOCATION (printer-location), both
// followed as any process sets them; ATTR_IPP_ENABLED off withdraws the
// services and on brings them back.
//
// Threads: start() and stop() on the serve thread; the watch's handlers on
// the watch's thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "services/dnssd/dnssd_announcer.h"
#include "services/setting_watch.h"

namespace varn::sorvhost::dnssd {

struct DnsSdServiceConfig {
  // What the store does not give: the port, TLS, UUID, make and model,
  // document format and admin URL; `name` is the fallback instance name
  // for an empty sysName, `location` is not used.
  DnsSdPrinter printer;
  DnsSdAnnouncer::Note note;
};

class DnsSdService {
 public:
  DnsSdService();
  ~DnsSdService();  // stop()
  DnsSdService(const DnsSdService&) = delete;
  DnsSdService& operator=(const DnsSdService&) = delete;

  // Watches the keys on `watch` (not started yet; raises what watch()
  // raises) and starts announcing; false with `error` when Avahi cannot be
  // used (serve goes on without it).
  bool start(SettingWatch& watch, const DnsSdServiceConfig& config,
             std::string& error);
  // The IPP server listens on `port` now (a restart moved it).
  void setPort(int port);
  void stop();

 private:
  void update();  // with mutex_ held

  DnsSdAnnouncer announcer_;
  std::mutex mutex_;
  DnsSdPrinter base_;
  std::string sysName_;
  std::string location_;
  bool enabled_ = true;
};

}  // namespace varn::sorvhost::dnssd
