// PavlixSettings: the settings server of the Pavlix print-management system
// over its back end: one pass-through, a formatted text and a combined flag.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sorvi/IPavlixSettingsServer.h"
#include "util/IPavlixBackend.h"
#include "util/IRemMediator.h"

namespace varn::hadrix::sorv {

class PavlixSettings : public varn::iface::sorvi::IPavlixSettingsServer {
 public:
  PavlixSettings();
  ~PavlixSettings() override;

  PavlixSettings(const PavlixSettings&) = delete;
  PavlixSettings& operator=(const PavlixSettings&) = delete;

  std::int64_t pavlixForwardedCall(std::int64_t pages) override;
  // The format chosen by the first flag, its first "%s" replaced by the
  // argument text; a format without "%s" comes back unchanged.
  std::string getFormattedText() override;
  bool areBothFlagsSet() override;

 private:
  // Declared in this order, the back end goes before the mediator.
  const std::shared_ptr<com_varn::si::hadrix::util::IRemMediator> mediator_;
  const std::shared_ptr<com_varn::si::hadrix::util::IPavlixBackend> backend_;
};

}  // namespace varn::hadrix::sorv
