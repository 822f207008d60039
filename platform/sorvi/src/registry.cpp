// The registry of the interface layer: the one server that clients reach,
// and the hook that tests set on its withdrawal.
#include <functional>
#include <mutex>
#include <utility>

#include "sorvi/ISorv.h"
#include "sorvi/client.h"
#include "sorvi/registry_hooks.h"

namespace varn::iface::sorvi {
namespace {

struct Registry {
  std::mutex mutex;
  std::shared_ptr<ISorv> server;
  std::function<void()> unregisterHook;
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
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    hook = r.unregisterHook;
  }
  // Outside the lock: the hook may connect.
  if (hook) hook();
  std::shared_ptr<ISorv> previous;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    previous = std::move(r.server);
  }
}

std::function<void()> setUnregisterHook(std::function<void()> hook) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::swap(r.unregisterHook, hook);
  return hook;
}

std::shared_ptr<ISorv> connectServer() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.server;
}

}  // namespace varn::iface::sorvi
