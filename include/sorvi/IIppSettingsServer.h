// IIppSettingsServer: the IPP settings of the printer.
#pragma once

#include <cstdint>
#include <string>

#include "sorvi/export.h"

namespace varn::iface::sorvi {

class SORVI_API IIppSettingsServer {
 public:
  // Sets the integer IPP attribute `attribute` and returns its previous value
  // (0 if it was unset).
  virtual std::int32_t ippForwardedCall(const std::string& attribute,
                                        std::int32_t value) = 0;
  virtual ~IIppSettingsServer();
};

}  // namespace varn::iface::sorvi
