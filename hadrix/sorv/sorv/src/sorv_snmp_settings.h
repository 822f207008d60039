// SnmpSettings: the SNMP settings server over the SNMP back end. It passes
// the back end's input-channel notification on to the client's listener.
// InputChannelStatusServer: tells how many input channels are on line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "activeobject/IActiveObject.h"
#include "sorvi/IInputChannelStatusServer.h"
#include "sorvi/ISnmpSettingsServer.h"
#include "util/ISnmpBackend.h"
#include "util/Observer.h"

namespace varn::hadrix::sorv {

class SnmpSettings
    : public varn::iface::sorvi::ISnmpSettingsServer,
      public com_varn::si::hadrix::util::Observer<
          com_varn::si::hadrix::util::InputChannelNotificationHandler, int> {
 public:
  explicit SnmpSettings(
      std::shared_ptr<varn::activeobject::IActiveObject> activeObject);
  ~SnmpSettings() override;

  SnmpSettings(const SnmpSettings&) = delete;
  SnmpSettings& operator=(const SnmpSettings&) = delete;

  // Stores the listener in place of the previous one, adds the observer to
  // the back end and hands out a new status server.
  std::shared_ptr<varn::iface::sorvi::IInputChannelStatusServer>
  getInputChannelStatusServer(
      std::shared_ptr<varn::iface::sorvi::IInputChannelStatusListener> listener)
      override;
  void forwardedCall1(const std::string& name,
                      const std::string& value) override;
  std::string forwardedCall2(const std::string& name) override;
  bool forwardedCall3(std::int32_t port) override;
  std::vector<std::string> forwardedCall4() override;
  std::vector<varn::iface::sorvi::AlertErrorInformation>
  getSnmpAlertErrorInfoList() override;

  // Called by the back end; passes the value on to the listener, if any,
  // with the lock given up.
  void update(int value) override;

 private:
  // Only for the lock, which guards listener_. Set for the object's whole
  // life, so the object's own scoped locks borrow it.
  const std::shared_ptr<varn::activeobject::IActiveObject> activeObject_;
  std::shared_ptr<com_varn::si::hadrix::util::ISnmpBackend> backend_;
  std::shared_ptr<varn::iface::sorvi::IInputChannelStatusListener> listener_;
};

class InputChannelStatusServer
    : public varn::iface::sorvi::IInputChannelStatusServer {
 public:
  InputChannelStatusServer();
  ~InputChannelStatusServer() override;

  InputChannelStatusServer(const InputChannelStatusServer&) = delete;
  InputChannelStatusServer& operator=(const InputChannelStatusServer&) = delete;

  // Asks a mediator of its own for the SNMP back end on every call.
  std::int32_t getNumberOfChannelOnLine() override;
};

}  // namespace varn::hadrix::sorv
