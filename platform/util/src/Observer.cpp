// GenericObserver: the common base of the library's observers.
#include "util/Observer.h"

namespace com_varn::si::hadrix::util {

GenericObserver::GenericObserver() = default;
GenericObserver::~GenericObserver() = default;

}  // namespace com_varn::si::hadrix::util
