// The system group (1.3.6.1.2.1.1): sysDescr, sysObjectID (the host's arc),
// sysUpTime, and sysContact, sysName and sysLocation as the SNMP variables
// of the same names give them.
//
// On the agent thread, for each request to the group; the sources' calls
// may block on the server, and what they raise fails the request.
#include "services/snmp/agent.h"

namespace varn::sorvhost {

using snmp::Entry;
using snmp::integerValue;
using snmp::join;
using snmp::kArc;
using snmp::kSystem;
using snmp::oidValue;
using snmp::stringValue;

std::vector<Entry> SnmpAgent::Impl::systemEntries() {
  std::vector<Entry> entries;
  entries.push_back({join(kSystem, {1, 0}),
                     stringValue("sorv-host remote-management SNMP agent")});
  entries.push_back({join(kSystem, {2, 0}), oidValue(kArc)});
  entries.push_back(
      {join(kSystem, {3, 0}),
       integerValue(ASN_TIMETICKS,
                    static_cast<long>(netsnmp_get_agent_uptime()))});
  entries.push_back(
      {join(kSystem, {4, 0}), stringValue(sources.variable("sysContact"))});
  entries.push_back(
      {join(kSystem, {5, 0}), stringValue(sources.variable("sysName"))});
  entries.push_back(
      {join(kSystem, {6, 0}), stringValue(sources.variable("sysLocation"))});
  return entries;
}

}  // namespace varn::sorvhost
