// IInputChannelStatusListener: implemented by a client to hear of changes
// of the printer's input channels.
//
// The client shares its listener with the SNMP settings server it gave it to
// (ISnmpSettingsServer::getInputChannelStatusServer), which holds it until
// the listener is replaced or the settings server is destroyed.
#pragma once

#include "sorvi/export.h"

namespace varn::iface::sorvi {

class SORVI_API IInputChannelStatusListener {
 public:
  // The back end's value, unchanged. Called on the thread the back end
  // notifies from, never with a lock of the server held: the listener may
  // call back into the settings server, and calls may overlap the client's
  // own. The listener stays alive during the call even if it is replaced
  // meanwhile. What it raises passes to the back end's notifier.
  //
  // The listener may drop the last handle to its own settings server, but
  // not the last handle to another settings server whose listener may be
  // running at the same time on another thread: that settings server's
  // destructor waits for its notification in flight, so two listeners doing
  // this to each other wait for each other for ever, as with every observer
  // registry that waits for its callbacks. Hand such a handle to another
  // thread to drop, or drop it after the notification has returned.
  virtual void notifyInputChannelStatus(int value) = 0;
  virtual ~IInputChannelStatusListener();
};

}  // namespace varn::iface::sorvi
