// ISorv: the remote-management server that clients reach through the
// interface layer.
#pragma once

#include <memory>
#include <string>

#include "sorvi/IServerSession.h"
#include "sorvi/ISettings.h"
#include "sorvi/export.h"

namespace varn::iface::sorvi {

class SORVI_API ISorv {
 public:
  virtual std::shared_ptr<ISettings> getSettingsServer(
      const std::string& name) = 0;
  virtual std::shared_ptr<IServerSession> registerClient(
      const std::string& name) = 0;
  virtual ~ISorv();

 protected:
  // The interface layer keeps the registered server for its clients.
  static void RegisterServer(std::shared_ptr<ISorv> server);
  static void UnregisterServer();
};

}  // namespace varn::iface::sorvi
