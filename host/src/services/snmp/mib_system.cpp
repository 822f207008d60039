// The system group (1.3.6.1.2.1.1): sysDescr, sysObjectID (the host's arc),
// sysUpTime, and sysContact, sysName and sysLocation as the SNMP variables
// of the same names give them.
//
// On the agent thread, for each request to the group; the sources' calls
// may block on the server, and what they raise fails the request.
#include "services/snmp/agent.h"

namespace varn::sorvhost {

std::vector<snmp::Entry> SnmpAgent::Impl::systemEntries() {
  std::vector<snmp::Entry> entries;
  entries.push_back(
      {snmp::join(snmp::kSystem, {1, 0}),
       snmp::stringValue("sorv-host remote-management SNMP agent")});
  entries.push_back(
      {snmp::join(snmp::kSystem, {2, 0}), snmp::oidValue(snmp::kArc)});
  entries.push_back(
      {snmp::join(snmp::kSystem, {3, 0}),
       snmp::integerValue(ASN_TIMETICKS,
                          static_cast<long>(netsnmp_get_agent_uptime()))});
  entries.push_back({snmp::join(snmp::kSystem, {4, 0}),
                     snmp::stringValue(sources.variable("sysContact"))});
  entries.push_back({snmp::join(snmp::kSystem, {5, 0}),
                     snmp::stringValue(sources.variable("sysName"))});
  entries.push_back({snmp::join(snmp::kSystem, {6, 0}),
                     snmp::stringValue(sources.variable("sysLocation"))});
  return entries;
}

}  // namespace varn::sorvhost
