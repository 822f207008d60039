// WsdService: serve's WSD-Print responder with its own client of the
// server. What it serves comes through the server, as a client's would:
// the discovery switch and the metadata keys through a WSD-Print settings
// server of a session of its own; ATTR_WSD_PRINT_ENABLED from serve's
// SettingWatch (setting_watch.h: its handler only stores it, for the
// responder's next look); sysName (ATTR_SNMP_SYS_NAME) through the host's
// key/value settings server, the store's file read afresh so that another
// process's write counts, and beside it the print service's location
// (ATTR_SNMP_SYS_LOCATION) and info (ATTR_IPP_PRINTER_INFO); the alert
// list through the session's SNMP settings server, with the group codes
// and the description cut the SNMP agent serves; the
// publishing interval from the process's WSD-Print back end, whose settings
// interface can only swap it. The descriptor is the web application's
// web.xml.
//
// Linux builds with the responder only; elsewhere available() is false and
// start() refuses with the reason. start() and stop() from one thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "console/log.h"
#include "services/setting_watch.h"
#include "sorvi/ISettings.h"
#include "sorvi/ISorv.h"

namespace varn::sorvhost {

struct WsdServiceConfig {
  std::string interface;  // a name or an IPv4 address
  int httpPort = 5357;
  std::filesystem::path stateDir;
  std::filesystem::path descriptor;
  Log note;  // a plain string logs at info
};

class WsdService {
 public:
  // Whether this build has the responder; `why` says why not.
  static bool available(std::string* why = nullptr);
  // The device's UUID, kept in the responder's folder `stateDir` (made
  // when missing; wsd_state.h); empty where there is no responder. Raises
  // std::runtime_error naming the folder or file.
  static std::string deviceUuid(const std::filesystem::path& stateDir);

  WsdService();
  ~WsdService();  // stop()
  WsdService(const WsdService&) = delete;
  WsdService& operator=(const WsdService&) = delete;

  // Watches ATTR_WSD_PRINT_ENABLED on `watch` (not started yet), registers
  // the client and starts the responder; false with `error` (one line), the
  // client let go again. Raises what the server or watchSwitch raise.
  bool start(const WsdServiceConfig& config,
             const std::shared_ptr<iface::sorvi::ISorv>& server,
             std::shared_ptr<iface::sorvi::ISettings> settings,
             SettingWatch& watch, std::string& error);
  // One line on what it serves, after a successful start.
  std::string describe() const;
  // Sends Bye if it is on, stops the responder and lets go of the server's
  // objects. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace varn::sorvhost
