// The process's back ends.
#include "util/Backends.h"

namespace com_varn::si::hadrix::util {

const Backends& processBackends() {
  // Never destroyed: objects released during exit may still reach them.
  static const Backends* const backends = new Backends{
      std::make_shared<SnmpBackend>(), std::make_shared<IppBackend>(),
      std::make_shared<PavlixBackend>(), std::make_shared<WsdPrintBackend>()};
  return *backends;
}

}  // namespace com_varn::si::hadrix::util
