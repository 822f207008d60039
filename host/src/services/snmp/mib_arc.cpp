// The host's own arc (1.3.6.1.4.1.8072.9999.9999): arc.1.1.1.1.1.N, the
// alert code of row N as the list gives it; arc.2.1.0, the input channels
// on line; arc.2.2.0, the last input-channel status notified. The
// notification arc.0.1 is notification.cpp's.
//
// On the agent thread, for each request to the arc; the sources may block
// on the server, and what they raise fails the request. The codes are a
// table of one column (arc.1.1.1.1, registered inside the arc), served by
// index from the agent's copy of the alert list as the alert table is. The
// last status is read under the agent's mutex.
#include "services/snmp/agent.h"

namespace varn::sorvhost {

std::vector<snmp::Entry> SnmpAgent::Impl::arcEntries() {
  std::vector<snmp::Entry> entries;
  entries.push_back(
      {snmp::join(snmp::kArc, {2, 1, 0}),
       snmp::integerValue(ASN_INTEGER, sources.channelsOnLine())});
  std::lock_guard<std::mutex> lock(mutex);
  entries.push_back({snmp::join(snmp::kArc, {2, 2, 0}),
                     snmp::integerValue(ASN_INTEGER, lastStatus)});
  return entries;
}

snmp::Table SnmpAgent::Impl::alertCodeTable() {
  snmp::TableShape shape;  // one column, the row alone
  return alertRowsTable(
      snmp::join(snmp::kArc, {1, 1, 1, 1}), shape,
      [](netsnmp_variable_list* vb, const snmp::AlertRow& row, snmp::SubId) {
        snmp_set_var_typed_value(
            vb, ASN_OCTET_STR, reinterpret_cast<const u_char*>(row.code.data()),
            row.code.size());
      });
}

}  // namespace varn::sorvhost
