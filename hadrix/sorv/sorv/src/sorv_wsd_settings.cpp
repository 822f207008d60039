// WsdSettings: forwards to the WSD-Print back end that the mediator hands
// out. The back end declares its operations in an order of its own; the
// calls go by name.
#include "sorv_wsd_settings.h"

namespace varn::hadrix::sorv {

using com_varn::si::hadrix::util::IRemMediator;

WsdSettings::WsdSettings()
    : mediator_(IRemMediator::createInstance()),
      backend_(mediator_->getWsdPrintBackend()) {}

WsdSettings::~WsdSettings() = default;

void WsdSettings::wsdForwardedCall1(bool enabled) {
  backend_->wsdForwardedCall1(enabled);
}

bool WsdSettings::wsdForwardedCall2() { return backend_->wsdForwardedCall2(); }

std::string WsdSettings::wsdForwardedCall3(const std::string& key) {
  return backend_->wsdForwardedCall3(key);
}

std::string WsdSettings::wsdForwardedCall4(const std::string& key,
                                           const std::string& value) {
  return backend_->wsdForwardedCall4(key, value);
}

std::vector<std::string> WsdSettings::wsdForwardedCall5() {
  return backend_->wsdForwardedCall5();
}

std::string WsdSettings::wsdForwardedCall6(std::int32_t index) {
  return backend_->wsdForwardedCall6(index);
}

std::vector<std::string> WsdSettings::wsdForwardedCall7(
    const std::string& prefix, std::size_t max) {
  return backend_->wsdForwardedCall7(prefix, max);
}

std::int32_t WsdSettings::wsdForwardedCall8(std::int32_t seconds) {
  return backend_->wsdForwardedCall8(seconds);
}

}  // namespace varn::hadrix::sorv
