// IServerSession: one registered remote-management client.
//
// Ownership: the client shares the session with the server's list, which
// holds it until the session ends. Each getter returns a new settings server
// that the caller owns. The IPP, Pavlix and WSD-Print servers refer neither
// to the session nor to the server and stay usable after both are gone; so
// does an SNMP settings server the client still holds.
//
// Threads: calls on one session must not overlap, and the server's
// unregisterServer() calls unregisterClient() on every session not yet
// ended; calls on different sessions may. Errors of the back ends (through
// the mediator) and of allocation pass to the caller unchanged.
#pragma once

#include <memory>

#include "sorvi/IIppSettingsServer.h"
#include "sorvi/IPavlixSettingsServer.h"
#include "sorvi/ISnmpSettingsServer.h"
#include "sorvi/IWsdPrintSettingsServer.h"
#include "sorvi/export.h"

namespace varn::iface::sorvi {

class SORVI_API IServerSession {
 public:
  // Ends the session: drops the SNMP settings server it kept and its share
  // of the server's active object. The object stays valid while handles to
  // it exist; a second call only traces again. Settings servers handed out
  // before stay usable.
  virtual void unregisterClient() = 0;
  // A new WSD-Print settings server; also after unregisterClient().
  virtual std::shared_ptr<IWsdPrintSettingsServer>
  getWsdPrintSettingsServer() = 0;
  // A new IPP settings server; also after unregisterClient().
  virtual std::shared_ptr<IIppSettingsServer> getIppSettingsServer() = 0;
  // A new Pavlix settings server; also after unregisterClient().
  virtual std::shared_ptr<IPavlixSettingsServer> getPavlixSettingsServer() = 0;
  // A new SNMP settings server, which the session also keeps until the next
  // call or unregisterClient() (the previous one lives on only while its
  // client holds it). Raises std::logic_error after unregisterClient(); on
  // any failure the kept one stays as it was.
  virtual std::shared_ptr<ISnmpSettingsServer> getSnmpSettingsServer() = 0;
  virtual ~IServerSession();
};

}  // namespace varn::iface::sorvi
