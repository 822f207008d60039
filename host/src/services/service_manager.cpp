// ServiceManager: sd_notify's messages, or nothing (see service_manager.h).
#include "services/service_manager.h"

#if defined(SORV_HOST_SYSTEMD)
#include <systemd/sd-daemon.h>
#endif

namespace varn::sorvhost {

bool ServiceManager::available() {
#if defined(SORV_HOST_SYSTEMD)
  return true;
#else
  return false;
#endif
}

void ServiceManager::send(const std::string& state) {
#if defined(SORV_HOST_SYSTEMD)
  // The variables stay for a reload's READY=1 and the watchdog.
  sd_notify(0, state.c_str());
#else
  static_cast<void>(state);
#endif
}

void ServiceManager::ready(const std::string& status) {
  // The newline separates two assignments in one message, so a line break inside status would
  // begin another.
  send("READY=1\nSTATUS=" + status);
}

void ServiceManager::reloading() { send("RELOADING=1"); }

void ServiceManager::stopping() { send("STOPPING=1"); }

std::optional<std::chrono::milliseconds> ServiceManager::watchdogInterval()
    const {
#if defined(SORV_HOST_SYSTEMD)
  std::uint64_t usec = 0;
  // The first argument 0 leaves the environment as it is, so a later call can ask again.
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
    // Half the interval in milliseconds: 30000000 microseconds give 15000. Below 2000 the division
    // gives 0, so 1 is returned instead.
    return std::chrono::milliseconds(usec / 2000 > 0 ? usec / 2000 : 1);
  }
#endif
  return std::nullopt;
}

void ServiceManager::watchdog() { send("WATCHDOG=1"); }

}  // namespace varn::sorvhost
