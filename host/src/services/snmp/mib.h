// The MIB objects' plumbing: OIDs, values, and the subtrees the agent
// registers with Net-SNMP, each answering GET and GETNEXT from entries that
// it builds afresh for every request, and a writable one SET through its
// Writer. The objects themselves are in mib_system.cpp, mib_alerts.cpp and
// mib_arc.cpp.
//
// Threads: everything here runs on the agent thread (Net-SNMP is
// single-threaded). A subtree's build may block on the server's calls; what
// it raises becomes a general error for the request.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
  // The value could not be read: a request for it gets a general error,
  // the others in the subtree their values.
  bool unreadable = false;
};

struct Entry {
  Oid name;
  Value value;
};

Value integerValue(u_char type, long v);
Value stringValue(std::string text);
Value oidValue(Oid objid);
Value unreadableValue();

// How a writable subtree takes a SET, in Net-SNMP's phases. Net-SNMP has
// checked the access (VACM) before; each member is called once per phase
// with the varbinds of the request that fall in the subtree.
// The most varbinds a SET may carry: the five objects the agent can write
// (sysContact, sysName, sysLocation and the two passwords) and a margin of
// three, for a manager that names one twice or adds one of another subtree. A
// SET of more is answered tooBig (RFC 3416 4.2.5: the response would exceed a
// local constraint), with nothing looked at or written.
constexpr std::size_t kMaxSetVarbinds = 8;

struct Writer {
  // RESERVE1, for each varbind (its octets as they came): SNMP_ERR_NOERROR
  // or its error.
  std::function<int(const Oid& name, u_char type, std::string_view value)>
      check;
  // ACTION, with every varbind (name and octets) at once: SNMP_ERR_NOERROR,
  // or an error and in `failed` the index of the varbind it is for. The
  // octets are wiped after the call (they may be a password).
  std::function<int(const std::vector<std::pair<Oid, std::string> >& values,
                    std::size_t& failed)>
      apply;
  // COMMIT, once ACTION went well in every subtree: SNMP_ERR_NOERROR or
  // SNMP_ERR_COMMITFAILED. Empty for a subtree that writes in ACTION.
  std::function<int()> commit;
  // UNDO, after a failed ACTION of this or another subtree:
  // SNMP_ERR_NOERROR or SNMP_ERR_UNDOFAILED.
  std::function<int()> undo;
  // FREE, at the end of every SET that reached the subtree.
  std::function<void()> free;
};

// A subtree the agent serves: its entries, in OID order, and for a
// writable one its Writer.
struct Subtree {
  Oid root;
  std::function<std::vector<Entry>()> build;
  std::optional<Writer> writer;
};

// Registers subtree `name` at `root` with Net-SNMP, read-only without a
// `writer`; `subtrees` keeps it alive while Net-SNMP may call it (until the
// agent shuts down).
void registerSubtree(std::vector<std::unique_ptr<Subtree> >& subtrees,
                     const char* name, const Oid& root,
                     std::function<std::vector<Entry>()> build,
                     std::optional<Writer> writer = std::nullopt);

}  // namespace varn::sorvhost::snmp
