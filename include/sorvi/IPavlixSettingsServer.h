// IPavlixSettingsServer: the settings of the Pavlix print-management system,
// over the Pavlix back end.
//
// The object refers neither to the session nor to the server: it stays usable
// after unregisterClient() and unregisterServer() for as long as its handle
// is held. Any thread, also at once; calls reach the back end at the same
// time. Whatever the back end raises passes to the caller unchanged.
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
  // first "%s" replaced by the argument text (inserted as it is); a format
  // without "%s" comes back unchanged. Each answer is asked afresh, so one
  // call may combine answers of different moments.
  virtual std::string getFormattedText() = 0;
  // Whether both flags are set; the second is asked only when the first is.
  virtual bool areBothFlagsSet() = 0;
  virtual ~IPavlixSettingsServer();
};

}  // namespace varn::iface::sorvi
