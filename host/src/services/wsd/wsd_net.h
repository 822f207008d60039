// The responder's UDP sockets and the interface they serve, on Boost.Asio.
//
// The unicast socket is bound to the interface's address and the discovery
// port: it receives directed Probes and sends every reply and announcement
// (multicast ones out of that interface only, one hop). The multicast socket
// is bound to the group and port and joined on that interface only. Both
// raise boost::system::system_error when they cannot be made. The sockets
// belong to the io_context's thread once made.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <string>

namespace varn::sorvhost::wsd {

namespace asio = boost::asio;
using asio::ip::udp;

// An interface: its name and index, its IPv4 address and broadcast address
// (empty when it has none), and its IPv6 link-local address (empty when it
// has none usable).
struct Interface {
  std::string name;
  std::string address;
  std::string broadcast;
  unsigned index = 0;
  std::string address6;  // "fe80::...", without the scope
};

// The interface named `name`, or the one holding `address` (one of the two
// given); false with `error` when there is none.
bool findInterface(const std::string& name, const std::string& address,
                   Interface& found, std::string& error);

udp::socket openUnicast(asio::io_context& io, const Interface& interface,
                        unsigned short port);
udp::socket openMulticast(asio::io_context& io, const Interface& interface,
                          const std::string& group, unsigned short port);

// The same over IPv6, on the link-local address and the link-local group
// (ff02::c), scoped to the interface.
asio::ip::address_v6 linkLocal(const Interface& interface);
udp::socket openUnicast6(asio::io_context& io, const Interface& interface,
                         unsigned short port);
udp::socket openMulticast6(asio::io_context& io, const Interface& interface,
                           const std::string& group, unsigned short port);

}  // namespace varn::sorvhost::wsd
