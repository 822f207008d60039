// ISnmpSettingsServer: the SNMP settings of the printer, its alert and error
// list and the input-channel notification.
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
  // one) and hands out a new status server.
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
  virtual std::vector<AlertErrorInformation> getSnmpAlertErrorInfoList() = 0;
  virtual ~ISnmpSettingsServer();
};

}  // namespace varn::iface::sorvi
