// IInputChannelStatusServer: tells how many input channels are on line.
//
// The object has no state and refers to nothing else of the server: it stays
// usable after the SNMP settings server that made it, the session and the
// server are gone. Any thread, also at once.
#pragma once

#include <cstdint>

#include "sorvi/export.h"

namespace varn::iface::sorvi {

class SORVI_API IInputChannelStatusServer {
 public:
  // The count as the SNMP back end reports it now, unchanged (never cached).
  // Errors of the back end pass to the caller.
  virtual std::int32_t getNumberOfChannelOnLine() = 0;
  virtual ~IInputChannelStatusServer();
};

}  // namespace varn::iface::sorvi
