// Where serve announces its IPP server by DNS-SD, from the address the
// server listens on. POSIX; any thread.
#pragma once

#include <optional>
#include <string>

namespace varn::sorvhost::dnssd {

// Where the IPP server listening on `address` is announced: on the
// interface that holds it (its index and family), or on every interface
// for the any-address (-1; the family 0 for "::"'s both); nothing, with
// the reason, for a loopback address, which no other host reaches, or an
// address no interface holds.
std::optional<std::string> announceWhere(const std::string& address,
                                         int& interface, int& family);

}  // namespace varn::sorvhost::dnssd
