// A seam of this stand-in interface layer, for tests: a hook that runs when
// a server withdraws, so that a test can see what is still alive at that
// moment. Not part of the interface that servers and clients use.
#pragma once

#include <functional>

#include "sorvi/export.h"

namespace varn::iface::sorvi {

// `hook` runs at the start of every ISorv::UnregisterServer() call, on the
// calling thread, before the server is withdrawn; it may call
// connectServer(). An empty function removes it. Returns the previous hook.
SORVI_API std::function<void()> setUnregisterHook(std::function<void()> hook);

}  // namespace varn::iface::sorvi
