// IRemMediator: hands out the back ends of the printer's network services.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "util/IIppBackend.h"
#include "util/IPavlixBackend.h"
#include "util/ISnmpBackend.h"
#include "util/IWsdPrintBackend.h"
#include "util/export.h"

namespace com_varn::si::hadrix::util {

class HADRIXUTIL_API IRemMediator {
 public:
  virtual ~IRemMediator();
  virtual std::string name() const = 0;
  virtual std::shared_ptr<IWsdPrintBackend> getWsdPrintBackend() = 0;
  virtual std::shared_ptr<ISnmpBackend> getSnmpBackend() = 0;
  virtual std::shared_ptr<IIppBackend> getIppBackend() = 0;
  virtual std::shared_ptr<IPavlixBackend> getPavlixBackend() = 0;

  // A new mediator from the installed factory; by default one that hands out
  // the process's in-memory back ends (util/Backends.h).
  static std::shared_ptr<IRemMediator> createInstance();

  using Factory = std::function<std::shared_ptr<IRemMediator>()>;
  // Installs the factory that createInstance() calls; an empty one restores
  // the default. Returns the previous one.
  static Factory setFactory(Factory factory);
};

}  // namespace com_varn::si::hadrix::util
