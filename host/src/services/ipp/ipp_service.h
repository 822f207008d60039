// IppService: serve's IPP server with the client of the server that it
// reads and writes the printer through.
//
// The client: a session of its own ("sorv-host IPP server") with its IPP
// and SNMP settings servers, and the host's key/value settings server.
//   printer-name      ATTR_SNMP_SYS_NAME      } the store's keys, read and
//   printer-location  ATTR_SNMP_SYS_LOCATION  } written through the
//   printer-info      ATTR_IPP_PRINTER_INFO   } settings server, so that
//   the admin's key   ATTR_SNMP_ADMIN_PASSWORD} every process sees one
//   the port's flag   ATTR_IPP_ENABLED        } value
//   alerts            the SNMP settings server's alert list (as the agent)
//   integers          the IPP back end's attributes: read from the back end
//                     (the system has no call that reads them), written
//                     through the IPP settings server (`ipp set`)
// ATTR_IPP_ENABLED comes from serve's SettingWatch (setting_watch.h),
// whose handler only stores it for the server's next poll. The store is
// brought up to date (velk::refresh: no lock, no read of an
// unchanged file) at each of the server's polls, so a value set by any
// process is served within a second. A Set's store settings go in as one
// group of writes (velk::WriteGroup), so a Set that fails leaves the store
// as it was.
//
// Threads: start() and stop() on the serve thread; the sources run on the
// server's threads.
#pragma once

#include <memory>
#include <string>

#include "services/ipp/ipp_server.h"
#include "services/setting_watch.h"
#include "sorvi/ISettings.h"
#include "sorvi/ISorv.h"

namespace varn::sorvhost::ipp {

// Writes the store's part of `change` (printer-location, printer-info)
// through `settings` as one group of writes: all of it, or, when a write
// or the commit raises (a full disk among the causes), nothing, and the
// exception passes on. On the calling thread, which must have no group
// open.
void storeChange(iface::sorvi::ISettings& settings, const IppChange& change);

class IppService {
 public:
  IppService();
  ~IppService();  // stop()
  IppService(const IppService&) = delete;
  IppService& operator=(const IppService&) = delete;

  // Watches ATTR_IPP_ENABLED on `watch` (not started yet; raises what
  // watchSwitch raises), registers the client with `server` and starts the
  // IPP server with `config`; false with `error` (one line).
  bool start(const std::shared_ptr<iface::sorvi::ISorv>& server,
             const std::shared_ptr<iface::sorvi::ISettings>& settings,
             SettingWatch& watch, const IppServerConfig& config,
             std::string& error);
  IppServer& server() { return *server_; }
  // A server of its own again, with `config` (a new port): the running
  // one stops first; false with `error` when the new one cannot start
  // (the service then serves nothing until the next restart or stop).
  bool restart(const IppServerConfig& config, std::string& error);
  // Stops the server, then lets go of every object of the client and
  // unregisters it. Idempotent.
  void stop();

 private:
  struct Client;
  std::unique_ptr<Client> client_;
  std::unique_ptr<IppServer> server_ = std::make_unique<IppServer>();
};

}  // namespace varn::sorvhost::ipp
