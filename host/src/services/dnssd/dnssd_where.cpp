/*
 * Turns a numeric listening address into the interface index and family to announce on, or into a
 * reason not to announce. The text is tried as IPv4 and then as IPv6; loopback and any-addresses
 * are settled from the parsed bytes alone, and other addresses are looked up among those the
 * system's interfaces hold.
 */
#include "services/dnssd/dnssd_where.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace varn::sorvhost::dnssd {

std::optional<std::string> announceWhere(const std::string& address,
                                         int& interface, int& family) {
  interface = -1;
  family = 0;
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    family = AF_INET;
    if ((ntohl(v4.s_addr) >> 24) == 127) {
      return "the IPP server listens on the loopback address " + address +
             " only, which no other host reaches";
    }
    if (v4.s_addr == htonl(INADDR_ANY)) return std::nullopt;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    family = AF_INET6;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) {
      return "the IPP server listens on the loopback address " + address +
             " only, which no other host reaches";
    }
    if (IN6_IS_ADDR_UNSPECIFIED(&v6)) {
      family = 0;  // a socket on "::" takes IPv4 too
      return std::nullopt;
    }
  } else {
    return "the IPP server's address " + address + " is not numeric";
  }
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return std::string("cannot list the interfaces: ") + std::strerror(errno);
  }
  for (const ifaddrs* at = list; at != nullptr; at = at->ifa_next) {
    // An entry may carry no address, and the family must match before the casts below read it as
    // that family's structure.
    if (!at->ifa_addr || at->ifa_addr->sa_family != family) continue;
    const bool same =
        family == AF_INET
            ? std::memcmp(
                  &reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr,
                  &v4, sizeof v4) == 0
            : std::memcmp(&reinterpret_cast<const sockaddr_in6*>(at->ifa_addr)
                               ->sin6_addr,
                          &v6, sizeof v6) == 0;
    if (same) {
      // if_nametoindex gives 0 when it fails, which the check after the loop treats like no match.
      interface = static_cast<int>(::if_nametoindex(at->ifa_name));
      break;
    }
  }
  ::freeifaddrs(list);
  if (interface <= 0) {
    interface = -1;
    return "no interface holds the IPP server's address " + address;
  }
  return std::nullopt;
}

}  // namespace varn::sorvhost::dnssd
