// The client side of the interface layer: how a remote-management client
// reaches the registered server.
#pragma once

#include <memory>

#include "sorvi/ISorv.h"
#include "sorvi/export.h"

namespace varn::iface::sorvi {

// The server registered now, or an empty handle when none is. The handle is
// the caller's share: the server stays alive while it is held, also after it
// withdraws, but it then refuses new clients (ISorv::registerClient). Any
// thread.
SORVI_API std::shared_ptr<ISorv> connectServer();

}  // namespace varn::iface::sorvi
