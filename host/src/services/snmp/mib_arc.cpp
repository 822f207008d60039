// The host's own arc (1.3.6.1.4.1.8072.9999.9999): arc.1.1.1.1.1.N, the
// alert code of row N as the list gives it; arc.2.1.0, the input channels
// on line; arc.2.2.0, the last input-channel status notified. The
// notification arc.0.1 is notification.cpp's.
//
// On the agent thread, for each request to the arc; the sources may block
// on the server, and what they raise fails the request; the codes come
// from the agent's copy of the alert list, as the alert table's do. The last
// status is read under the agent's mutex.
#include "services/snmp/agent.h"

namespace varn::sorvhost {

std::vector<snmp::Entry> SnmpAgent::Impl::arcEntries() {
  std::vector<snmp::Entry> entries;
  const std::vector<snmp::AlertRow>& rows = alerts.refresh(sources);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    entries.push_back({snmp::join(snmp::kArc, {1, 1, 1, 1, 1, oid(i + 1)}),
                       snmp::stringValue(rows[i].code)});
  }
  entries.push_back(
      {snmp::join(snmp::kArc, {2, 1, 0}),
       snmp::integerValue(ASN_INTEGER, sources.channelsOnLine())});
  std::lock_guard<std::mutex> lock(mutex);
  entries.push_back({snmp::join(snmp::kArc, {2, 2, 0}),
                     snmp::integerValue(ASN_INTEGER, lastStatus)});
  return entries;
}

}  // namespace varn::sorvhost
