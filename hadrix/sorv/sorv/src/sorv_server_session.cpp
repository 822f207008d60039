// ServerSession: a client's session and the settings servers it hands out.
#include "sorv_server_session.h"

#include <stdexcept>
#include <utility>

#include "sorv_ipp_settings.h"
#include "sorv_pavlix_settings.h"
#include "sorv_snmp_settings.h"
#include "sorv_trace.h"
#include "sorv_wsd_settings.h"

namespace varn::hadrix::sorv {

// The active object is not checked here: registerClient() refuses a null one before it builds a
// session.
ServerSession::ServerSession(
    const std::string& name,
    std::shared_ptr<varn::activeobject::IActiveObject> activeObject)
    : activeObject_(std::move(activeObject)), clientName_(name) {
  SORV_TRACE(2, "varn::hadrix::sorv::ServerSession::ServerSession",
             "Created [" SORV_ADDRESS "]: %s\n", detail::address(this),
             clientName_.c_str());
}

ServerSession::~ServerSession() {
  SORV_TRACE(2, "varn::hadrix::sorv::ServerSession::~ServerSession",
             "Destroy [" SORV_ADDRESS "]\n", detail::address(this));
}

void ServerSession::unregisterClient() {
  // Tracing comes first because it can raise: the session is then untouched and hasEnded() stays
  // false, so a repeated SorvServer::unregisterServer() calls this again.
  SORV_TRACE(2, "varn::hadrix::sorv::ServerSession::unregisterClient",
             "Unregistered client: %s\n", clientName_.c_str());
  snmpSettings_.reset();
  activeObject_.reset();
  // Stored last, with release order: a thread that reads true through hasEnded() also sees both
  // handles above as released, so the server can drop the session from its list.
  ended_.store(true, std::memory_order_release);
}

std::shared_ptr<varn::iface::sorvi::IWsdPrintSettingsServer>
ServerSession::getWsdPrintSettingsServer() {
  // Built anew on each call and not kept by the session; activeObject_ is not consulted, so this
  // still works after unregisterClient().
  return std::make_shared<WsdSettings>();
}

std::shared_ptr<varn::iface::sorvi::IIppSettingsServer>
ServerSession::getIppSettingsServer() {
  return std::make_shared<IppSettings>();
}

std::shared_ptr<varn::iface::sorvi::IPavlixSettingsServer>
ServerSession::getPavlixSettingsServer() {
  return std::make_shared<PavlixSettings>();
}

std::shared_ptr<varn::iface::sorvi::ISnmpSettingsServer>
ServerSession::getSnmpSettingsServer() {
  SORV_TRACE_ENTRY(3,
                   "varn::hadrix::sorv::ServerSession::getSnmpSettingsServer");
  // The settings server needs the active object for its lock.
  if (!activeObject_) {
    throw std::logic_error(
        "ServerSession::getSnmpSettingsServer: the client has been "
        "unregistered");
  }
  // Replaced only once the new one exists, which releases the previous one.
  snmpSettings_ = std::make_shared<SnmpSettings>(activeObject_);
  // A client still holding the previous settings server keeps it alive; the session only gave up
  // its own handle.
  return snmpSettings_;
}

bool ServerSession::isUnregistered() {
  // Tests the plain handle, not ended_, so it must not overlap unregisterClient(), which resets
  // that handle.
  if (!activeObject_) return true;
  SORV_TRACE(1, "varn::hadrix::sorv::ServerSession::isUnregistered",
             "Client %s has not been unregistered", clientName_.c_str());
  return false;
}

}  // namespace varn::hadrix::sorv
