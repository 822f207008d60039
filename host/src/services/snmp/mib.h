// The MIB objects' plumbing: OIDs, values, and the subtrees the agent
// registers with Net-SNMP, each answering GET and GETNEXT from entries that
// it builds afresh for every request. The objects themselves are in
// mib_system.cpp, mib_alerts.cpp and mib_arc.cpp.
//
// Threads: everything here runs on the agent thread (Net-SNMP is
// single-threaded). A subtree's build may block on the server's calls; what
// it raises becomes a general error for the request.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "services/snmp/net_snmp.h"

namespace varn::sorvhost::snmp {

using Oid = std::vector<oid>;

// The roots the agent serves, and the two objects every notification opens
// with.
extern const Oid kSystem;      // 1.3.6.1.2.1.1, the system group
extern const Oid kAlertEntry;  // 1.3.6.1.2.1.43.18.1.1, prtAlertEntry
extern const Oid kArc;         // 1.3.6.1.4.1.8072.9999.9999, the host's own
extern const Oid kSysUpTime0;
extern const Oid kSnmpTrapOid0;

Oid join(const Oid& base, std::initializer_list<oid> tail);

struct Value {
  u_char type = ASN_NULL;
  long integer = 0;
  std::string bytes;
  Oid objid;
};

struct Entry {
  Oid name;
  Value value;
};

Value integerValue(u_char type, long v);
Value stringValue(std::string text);
Value oidValue(Oid objid);

// A subtree the agent serves: its entries, in OID order.
struct Subtree {
  Oid root;
  std::function<std::vector<Entry>()> build;
};

// Registers a read-only subtree `name` at `root` with Net-SNMP; `subtrees`
// keeps it alive while Net-SNMP may call it (until the agent shuts down).
void registerSubtree(std::vector<std::unique_ptr<Subtree> >& subtrees,
                     const char* name, const Oid& root,
                     std::function<std::vector<Entry>()> build);

}  // namespace varn::sorvhost::snmp
