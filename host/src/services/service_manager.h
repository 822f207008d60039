// What serve tells the service manager that started it (systemd's
// Type=notify, through libsystemd's sd_notify): READY=1 once every enabled
// service listens, RELOADING=1 while SIGHUP is taken in, STOPPING=1 when
// the stop begins, and WATCHDOG=1 at half the interval systemd asks for.
// Without NOTIFY_SOCKET, and in builds without libsystemd (Windows), each
// call does nothing. Call from one thread (serve's main thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace varn::sorvhost {

class ServiceManager {
 public:
  // Whether this build can tell a service manager anything.
  static bool available();

  // The services listen; `status` is a one-line summary for systemctl.
  void ready(const std::string& status);
  void reloading();
  void stopping();
  // How often watchdog() is due (half of WATCHDOG_USEC), when the manager
  // asks for it.
  std::optional<std::chrono::milliseconds> watchdogInterval() const;
  void watchdog();

 private:
  void send(const std::string& state);
};

}  // namespace varn::sorvhost
