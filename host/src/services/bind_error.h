// Why a service cannot take its address and port, in the operator's
// words: the port in use, the address not available on this machine, or
// permission denied (ports below 1024 need CAP_NET_BIND_SERVICE); and a
// free UDP port for a service told to take any (port 0). POSIX only.
// bindFailure() is header-only, for every service's library; the probes
// open sockets of their own, which they close before returning.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace varn::sorvhost {

// "cannot listen on ADDRESS PROTO port PORT: " and the case of the errno
// value `error` (strerror's text for a case not named).
inline std::string bindFailure(int error, const std::string& address,
                               const char* proto, std::int32_t port) {
  std::string why;
  if (error == EADDRINUSE) {
    why = "the port is in use";
  } else if (error == EADDRNOTAVAIL) {
    why = "the address is not available on this machine";
  } else if (error == EACCES || error == EPERM) {
    why = "permission denied";
    if (port > 0 && port < 1024) {
      why +=
          " (ports below 1024 need CAP_NET_BIND_SERVICE: run as root or "
          "give it the capability, as the systemd unit's "
          "AmbientCapabilities=CAP_NET_BIND_SERVICE does)";
    }
  } else {
    why = std::strerror(error);
  }
  return "cannot listen on " + address + " " + proto + " port " +
         std::to_string(port) + ": " + why;
}

// The errno value of binding a UDP socket to `address` and `port` now, 0
// when it binds (the socket is closed again at once).
int udpBindError(const std::string& address, std::int32_t port);

// A UDP port free on `address` now; 0 with `error` set when none can be
// had. Another process may take it before the caller binds it.
std::int32_t freeUdpPort(const std::string& address, std::string& error);

}  // namespace varn::sorvhost
