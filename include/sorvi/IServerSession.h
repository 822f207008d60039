// IServerSession: one registered remote-management client.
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
  virtual void unregisterClient() = 0;
  virtual std::shared_ptr<IWsdPrintSettingsServer>
  getWsdPrintSettingsServer() = 0;
  virtual std::shared_ptr<IIppSettingsServer> getIppSettingsServer() = 0;
  virtual std::shared_ptr<IPavlixSettingsServer> getPavlixSettingsServer() = 0;
  virtual std::shared_ptr<ISnmpSettingsServer> getSnmpSettingsServer() = 0;
  virtual ~IServerSession();
};

}  // namespace varn::iface::sorvi
