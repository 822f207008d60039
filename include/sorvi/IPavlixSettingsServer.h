// IPavlixSettingsServer: the settings of the Pavlix print-management system.
#pragma once

#include <cstdint>
#include <string>

#include "sorvi/export.h"

namespace varn::iface::sorvi {

class SORVI_API IPavlixSettingsServer {
 public:
  // Adds `pages` to the accounting counter and returns the new total.
  virtual std::int64_t pavlixForwardedCall(std::int64_t pages) = 0;
  // The status text: one of two formats, chosen by the first flag, with its
  // first "%s" replaced by the argument text.
  virtual std::string getFormattedText() = 0;
  virtual bool areBothFlagsSet() = 0;
  virtual ~IPavlixSettingsServer();
};

}  // namespace varn::iface::sorvi
