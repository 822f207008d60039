// IppSettings: forwards to the IPP back end that the mediator hands out.
#include "sorv_ipp_settings.h"

namespace varn::hadrix::sorv {

using com_varn::si::hadrix::util::IRemMediator;

IppSettings::IppSettings()
    : mediator_(IRemMediator::createInstance()),
      backend_(mediator_->getIppBackend()) {}

IppSettings::~IppSettings() = default;

std::int32_t IppSettings::ippForwardedCall(const std::string& attribute,
                                           std::int32_t value) {
  return backend_->ippForwardedCall(attribute, value);
}

}  // namespace varn::hadrix::sorv
