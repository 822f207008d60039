// Helpers for tests that work with the process's server.
#pragma once

#include <memory>

#include "sorv/sorv_server.h"

namespace sorv_test {

using varn::hadrix::sorv::SorvServer;

inline SorvServer& asServer(
    const std::shared_ptr<varn::iface::sorvi::ISorv>& s) {
  return static_cast<SorvServer&>(*s);
}

// The address that the server's own traces print.
inline const void* addressOf(
    const std::shared_ptr<varn::iface::sorvi::ISorv>& s) {
  return static_cast<const SorvServer*>(s.get());
}

// Leaves the process without a server instance, whatever a test left.
inline void dropInstance() {
  asServer(SorvServer::getInstance()).unregisterServer();
}

}  // namespace sorv_test
