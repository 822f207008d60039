// The SNMP variables that are settings of the store: sysContact, sysName
// and sysLocation are ATTR_SNMP_SYS_CONTACT, _NAME and _LOCATION, so that
// `snmp set sysContact X`, `set ATTR_SNMP_SYS_CONTACT=X`, an SNMP SET and
// every other writer change one value, which outlives the process.
//
// The SNMP back end keeps no copy of them: while a SnmpVariableLink stands,
// it reads and writes them through the system's settings server, the one
// that the remote client holds. This process's view of the store is kept
// fresh by whoever follows the store's file (serve's watch); a run of
// commands reads the file as it starts.
#pragma once

#include <memory>
#include <string>

#include "client/remote_client.h"
#include "util/Backends.h"

namespace varn::sorvhost {

struct StoredSnmpVariable {
  const char* name;  // the SNMP back end's variable, the MIB object's name
  const char* key;   // the setting of the store that holds it
};

// The three, in the MIB's order (sysContact, sysName, sysLocation).
extern const StoredSnmpVariable kStoredSnmpVariables[3];

// The key holding the variable `name`, or null for a variable of memory.
const char* storedSnmpVariableKey(const std::string& name);

// Makes the SNMP variables of kStoredSnmpVariables live in the store, read
// and written through `client`'s settings server, until unlink() or the
// end of the object. The client must outlive the link.
//
// Threads: construction and unlink() on the thread that owns the client;
// unlink() waits for the back end's calls that use the link.
class SnmpVariableLink {
 public:
  SnmpVariableLink(com_varn::si::hadrix::util::SnmpBackend& backend,
                   RemoteClient& client);
  ~SnmpVariableLink();
  SnmpVariableLink(const SnmpVariableLink&) = delete;
  SnmpVariableLink& operator=(const SnmpVariableLink&) = delete;
  // Puts the variables back in the back end's memory; idempotent.
  void unlink();

 private:
  com_varn::si::hadrix::util::SnmpBackend* backend_;
};

}  // namespace varn::sorvhost
