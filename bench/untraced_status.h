// The system's channel-count getter with its trace line left out, behind
// the same interface: the floor of a disabled trace. It lives in a source of
// its own so that the compiler calls it as the system's getter is called,
// through the interface, and cannot inline it into the case.
#pragma once

#include <memory>

#include "sorvi/IInputChannelStatusServer.h"

namespace sorv_bench {

std::shared_ptr<varn::iface::sorvi::IInputChannelStatusServer>
makeUntracedStatusServer();

}  // namespace sorv_bench
