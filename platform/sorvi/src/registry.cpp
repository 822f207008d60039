// The registry of the interface layer: the one server that clients reach.
#include <mutex>

#include "sorvi/ISorv.h"
#include "sorvi/client.h"

namespace varn::iface::sorvi {
namespace {

struct Registry {
  std::mutex mutex;
  std::shared_ptr<ISorv> server;
};

// Never destroyed: a server still registered at exit must not be torn down
// by this library's exit handling, after the libraries it uses.
Registry& registry() {
  static Registry* const r = new Registry;
  return *r;
}

}  // namespace

void ISorv::RegisterServer(std::shared_ptr<ISorv> server) {
  Registry& r = registry();
  std::shared_ptr<ISorv> previous;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    previous = std::move(r.server);
    r.server = std::move(server);
  }
  // `previous` is released here, outside the lock: its destructor may reach
  // back into the registry.
}

void ISorv::UnregisterServer() {
  Registry& r = registry();
  std::shared_ptr<ISorv> previous;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    previous = std::move(r.server);
  }
}

std::shared_ptr<ISorv> connectServer() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.server;
}

}  // namespace varn::iface::sorvi
