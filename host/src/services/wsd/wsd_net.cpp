// Interfaces and UDP sockets.
#include "services/wsd/wsd_net.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/v6_only.hpp>

namespace varn::sorvhost::wsd {

namespace {

// Picks the IPv4 interface to serve and opens UDP sockets tied to it. findInterface() fills an
// Interface, and the open functions take from it the address to bind, the interface to send from
// and the one to join the group on. It reports failure by its result and a text, whereas the open
// functions throw. The IPv6 ones need a filled address6 and a nonzero index.
std::string text(const sockaddr* address) {
  if (!address || address->sa_family != AF_INET) return std::string();
  char buffer[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(address);
  return ::inet_ntop(AF_INET, &in->sin_addr, buffer, sizeof buffer)
             ? buffer
             : std::string();
}

}  // namespace

bool findInterface(const std::string& name, const std::string& address,
                   Interface& found, std::string& error) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    error = "cannot list the network interfaces";
    return false;
  }
  bool ok = false;
  for (ifaddrs* i = list; i && !ok; i = i->ifa_next) {
    // The list has one entry per address, so a name can come several times, and an entry's address
    // may be null.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    const std::string own = text(i->ifa_addr);
    // A given name decides alone and `address` is then ignored; the first IPv4 address of that
    // interface is taken.
    if ((!name.empty() && name == i->ifa_name) ||
        (name.empty() && own == address)) {
      found.name = i->ifa_name;
      found.address = own;
      // On a point-to-point link the same field holds the peer's address, so the flag must be
      // tested first.
      found.broadcast = (i->ifa_flags & IFF_BROADCAST) ? text(i->ifa_broadaddr)
                                                       : std::string();
      ok = true;
    }
  }
  // Its IPv6 link-local address, if it has one that is no longer being
  // checked for duplicates.
  for (ifaddrs* i = list; i && ok; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET6 ||
        found.name != i->ifa_name) {
      continue;
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
    if (!IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) continue;
    char buffer[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET6, &in6->sin6_addr, buffer, sizeof buffer)) {
      found.address6 = buffer;
      break;
    }
  }
  // The index is 0 when the lookup fails, and start() then leaves IPv6 off.
  if (ok) found.index = ::if_nametoindex(found.name.c_str());
  ::freeifaddrs(list);
  if (!ok) {
    error = name.empty() ? "no interface has the address " + address
                         : "no interface " + name + " with an IPv4 address";
  }
  return ok;
}

udp::socket openUnicast(asio::io_context& io, const Interface& interface,
                        unsigned short port) {
  const auto address = asio::ip::make_address_v4(interface.address);
  udp::socket socket(io, udp::v4());
  // This must come before bind() to have an effect on it.
  socket.set_option(asio::socket_base::reuse_address(true));
  socket.bind(udp::endpoint(address, port));
  socket.set_option(asio::ip::multicast::outbound_interface(address));
  socket.set_option(asio::ip::multicast::hops(1));
  // Programs on this host get the announcements too, the responder's own multicast socket among
  // them; handleDatagram() passes over its own Hello and Bye by their action.
  socket.set_option(asio::ip::multicast::enable_loopback(true));
  return socket;
}

udp::socket openMulticast(asio::io_context& io, const Interface& interface,
                          const std::string& group, unsigned short port) {
  const auto groupAddress = asio::ip::make_address_v4(group);
  udp::socket socket(io, udp::v4());
  socket.set_option(asio::socket_base::reuse_address(true));
  // Bound to the group, so that it receives only the group's datagrams.
  socket.bind(udp::endpoint(groupAddress, port));
  // Only the memberships of this socket, not every one of the process.
  const int off = 0;
  ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_MULTICAST_ALL, &off,
               sizeof off);
  // Naming the interface's address keeps the kernel from choosing one by its routes.
  socket.set_option(asio::ip::multicast::join_group(
      groupAddress, asio::ip::make_address_v4(interface.address)));
  return socket;
}

asio::ip::address_v6 linkLocal(const Interface& interface) {
  auto address = asio::ip::make_address_v6(interface.address6);
  // The same fe80:: address can exist on several links, so bind() needs the interface index to
  // know which is meant.
  address.scope_id(interface.index);
  return address;
}

udp::socket openUnicast6(asio::io_context& io, const Interface& interface,
                         unsigned short port) {
  udp::socket socket(io, udp::v6());
  // Without this the socket could also claim IPv4 traffic on the port, which the IPv4 sockets
  // serve; it has to be set before bind().
  socket.set_option(asio::ip::v6_only(true));
  socket.bind(udp::endpoint(linkLocal(interface), port));
  socket.set_option(asio::ip::multicast::outbound_interface(interface.index));
  socket.set_option(asio::ip::multicast::hops(1));
  socket.set_option(asio::ip::multicast::enable_loopback(true));
  return socket;
}

udp::socket openMulticast6(asio::io_context& io, const Interface& interface,
                           const std::string& group, unsigned short port) {
  auto groupAddress = asio::ip::make_address_v6(group);
  groupAddress.scope_id(interface.index);
  udp::socket socket(io, udp::v6());
  socket.set_option(asio::ip::v6_only(true));
  socket.set_option(asio::socket_base::reuse_address(true));
  socket.bind(udp::endpoint(groupAddress, port));
#if defined(IPV6_MULTICAST_ALL)
  // The result is not checked: a kernel that does not know the option still leaves a socket that
  // receives the group.
  const int off = 0;
  ::setsockopt(socket.native_handle(), IPPROTO_IPV6, IPV6_MULTICAST_ALL, &off,
               sizeof off);
#endif
  socket.set_option(
      asio::ip::multicast::join_group(groupAddress, interface.index));
  return socket;
}

}  // namespace varn::sorvhost::wsd
