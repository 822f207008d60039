// Storing SNMPv3 passwords through the system's settings server, the way
// the host's `set` does: each password goes to the server base64-encoded,
// the server derives the key and stores only that, and the keys are read
// back against the ones the passwords give. The password is never shown
// or logged; every copy made here is wiped.
//
// Threads: any thread that may call the settings server; blocks on it.
#pragma once

#include <cstddef>
#include <vector>

#include "services/snmp/password_set.h"
#include "sorvi/ISettings.h"

namespace varn::sorvhost {

// Writes `passwords` in one setSetting() call and reads their keys back:
// how many the store holds as derived from the password given (a refusal
// of the server is a key not as expected). Raises when the read back
// fails.
std::size_t storePasswords(
    iface::sorvi::ISettings& settings,
    const std::vector<snmp::PasswordAssignment>& passwords);

}  // namespace varn::sorvhost
