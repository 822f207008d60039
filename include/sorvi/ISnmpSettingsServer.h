// ISnmpSettingsServer: the SNMP settings of the printer, its alert and error
// list and the input-channel notification.
//
// Ownership: the client and its session share the object (the session keeps
// the one it handed out last). It holds its own share of the server's active
// object, so it stays usable after unregisterClient() and unregisterServer()
// for as long as the client holds it; destroying it stops the notifications
// and drops the listener.
//
// Threads: every member may be called from any host thread, also at once.
// Errors of the SNMP back end pass to the caller unchanged; nothing is
// caught.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sorvi/AlertErrorInformation.h"
#include "sorvi/IInputChannelStatusListener.h"
#include "sorvi/IInputChannelStatusServer.h"
#include "sorvi/export.h"

namespace varn::iface::sorvi {

class SORVI_API ISnmpSettingsServer {
 public:
  // Installs the listener for channel notifications (replacing any earlier
  // one, from then on the only one notified) and hands out a new status
  // server, which refers to neither this object nor the listener. The
  // listener is held, shared with the client, until it is replaced or this
  // object is destroyed. Nothing is undone on a failure: the new listener
  // stays installed.
  virtual std::shared_ptr<IInputChannelStatusServer>
  getInputChannelStatusServer(
      std::shared_ptr<IInputChannelStatusListener> listener) = 0;
  // Sets the SNMP variable `name` to `value`.
  virtual void forwardedCall1(const std::string& name,
                              const std::string& value) = 0;
  // The value of the SNMP variable `name`, empty if unset.
  virtual std::string forwardedCall2(const std::string& name) = 0;
  // Sets the agent's UDP port; false (and nothing changed) if out of range.
  virtual bool forwardedCall3(std::int32_t port) = 0;
  // The names of the SNMP variables that are set, sorted.
  virtual std::vector<std::string> forwardedCall4() = 0;
  // The back end's alert and error list, one value per entry, in its order.
  virtual std::vector<AlertErrorInformation> getSnmpAlertErrorInfoList() = 0;
  virtual ~ISnmpSettingsServer();
};

}  // namespace varn::iface::sorvi
