// IInputChannelStatusServer: tells how many input channels are on line.
#pragma once

#include <cstdint>

#include "sorvi/export.h"

namespace varn::iface::sorvi {

class SORVI_API IInputChannelStatusServer {
 public:
  virtual std::int32_t getNumberOfChannelOnLine() = 0;
  virtual ~IInputChannelStatusServer();
};

}  // namespace varn::iface::sorvi
