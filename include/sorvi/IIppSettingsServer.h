// IIppSettingsServer: the IPP settings of the printer, each call passed to
// the IPP back end.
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

class SORVI_API IIppSettingsServer {
 public:
  // Sets the integer IPP attribute `attribute` and returns its previous value
  // (0 if it was unset).
  virtual std::int32_t ippForwardedCall(const std::string& attribute,
                                        std::int32_t value) = 0;
  virtual ~IIppSettingsServer();
};

}  // namespace varn::iface::sorvi
