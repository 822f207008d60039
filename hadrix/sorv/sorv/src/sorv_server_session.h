// ServerSession: one registered remote-management client. It hands out the
// protocol settings servers and keeps the SNMP one that it created last.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "activeobject/IActiveObject.h"
#include "sorvi/IServerSession.h"

namespace varn::hadrix::sorv {

class SnmpSettings;

class ServerSession : public varn::iface::sorvi::IServerSession {
 public:
  ServerSession(
      const std::string& name,
      std::shared_ptr<varn::activeobject::IActiveObject> activeObject);
  ~ServerSession() override;

  ServerSession(const ServerSession&) = delete;
  ServerSession& operator=(const ServerSession&) = delete;

  // Releases the SNMP settings server and the active object; the name stays.
  // Marks the session as ended once both are released.
  void unregisterClient() override;
  std::shared_ptr<varn::iface::sorvi::IWsdPrintSettingsServer>
  getWsdPrintSettingsServer() override;
  std::shared_ptr<varn::iface::sorvi::IIppSettingsServer> getIppSettingsServer()
      override;
  std::shared_ptr<varn::iface::sorvi::IPavlixSettingsServer>
  getPavlixSettingsServer() override;
  // A new SNMP settings server, kept in place of the previous one. Raises
  // std::logic_error once the client has been unregistered.
  std::shared_ptr<varn::iface::sorvi::ISnmpSettingsServer>
  getSnmpSettingsServer() override;

  // True once the session holds no active object; traces an error when it
  // still does. Not thread-safe against the client's calls.
  bool isUnregistered();

  // True once unregisterClient() has released what the session held. Writes
  // no trace, and may be asked on any thread while the client calls the
  // session on another: the server's list uses it to drop ended sessions.
  bool hasEnded() const noexcept {
    return ended_.load(std::memory_order_acquire);
  }

 private:
  std::shared_ptr<varn::activeobject::IActiveObject> activeObject_;
  const std::string clientName_;
  std::shared_ptr<SnmpSettings> snmpSettings_;
  std::atomic<bool> ended_{false};
};

}  // namespace varn::hadrix::sorv
