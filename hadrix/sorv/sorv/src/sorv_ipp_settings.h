// IppSettings: the IPP settings server, passing through to the IPP back end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sorvi/IIppSettingsServer.h"
#include "util/IIppBackend.h"
#include "util/IRemMediator.h"

namespace varn::hadrix::sorv {

class IppSettings : public varn::iface::sorvi::IIppSettingsServer {
 public:
  IppSettings();
  ~IppSettings() override;

  IppSettings(const IppSettings&) = delete;
  IppSettings& operator=(const IppSettings&) = delete;

  std::int32_t ippForwardedCall(const std::string& attribute,
                                std::int32_t value) override;

 private:
  // Declared in this order, the back end goes before the mediator.
  const std::shared_ptr<com_varn::si::hadrix::util::IRemMediator> mediator_;
  const std::shared_ptr<com_varn::si::hadrix::util::IIppBackend> backend_;
};

}  // namespace varn::hadrix::sorv
