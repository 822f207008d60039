// IInputChannelStatusListener: implemented by a client to hear of changes
// of the printer's input channels.
#pragma once

#include "sorvi/export.h"

namespace varn::iface::sorvi {

class SORVI_API IInputChannelStatusListener {
 public:
  virtual void notifyInputChannelStatus(int value) = 0;
  virtual ~IInputChannelStatusListener();
};

}  // namespace varn::iface::sorvi
