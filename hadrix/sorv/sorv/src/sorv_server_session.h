// ServerSession: one registered remote-management client. It hands out the
// protocol settings servers and keeps the SNMP one that it created last.
#pragma once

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

  // True once the session holds no active object.
  bool isUnregistered();

 private:
  std::shared_ptr<varn::activeobject::IActiveObject> activeObject_;
  const std::string clientName_;
  std::shared_ptr<SnmpSettings> snmpSettings_;
};

}  // namespace varn::hadrix::sorv
