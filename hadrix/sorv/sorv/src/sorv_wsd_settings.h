// WsdSettings: the WSD-Print settings server, passing each operation through
// to the like-named one of the WSD-Print back end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sorvi/IWsdPrintSettingsServer.h"
#include "util/IRemMediator.h"
#include "util/IWsdPrintBackend.h"

namespace varn::hadrix::sorv {

class WsdSettings : public varn::iface::sorvi::IWsdPrintSettingsServer {
 public:
  WsdSettings();
  ~WsdSettings() override;

  WsdSettings(const WsdSettings&) = delete;
  WsdSettings& operator=(const WsdSettings&) = delete;

  void wsdForwardedCall1(bool enabled) override;
  bool wsdForwardedCall2() override;
  std::string wsdForwardedCall3(const std::string& key) override;
  std::string wsdForwardedCall4(const std::string& key,
                                const std::string& value) override;
  std::vector<std::string> wsdForwardedCall5() override;
  std::string wsdForwardedCall6(std::int32_t index) override;
  std::vector<std::string> wsdForwardedCall7(const std::string& prefix,
                                             std::size_t max) override;
  std::int32_t wsdForwardedCall8(std::int32_t seconds) override;

 private:
  // Declared in this order, the back end goes before the mediator.
  const std::shared_ptr<com_varn::si::hadrix::util::IRemMediator> mediator_;
  const std::shared_ptr<com_varn::si::hadrix::util::IWsdPrintBackend> backend_;
};

}  // namespace varn::hadrix::sorv
