// The client side of the interface layer: how a remote-management client
// reaches the registered server.
#pragma once

#include <memory>

#include "sorvi/ISorv.h"
#include "sorvi/export.h"

namespace varn::iface::sorvi {

// The server registered now, or nothing.
SORVI_API std::shared_ptr<ISorv> connectServer();

}  // namespace varn::iface::sorvi
