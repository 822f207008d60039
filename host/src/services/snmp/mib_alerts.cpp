// The alert table (prtAlertTable, RFC 3805, 1.3.6.1.2.1.43.18.1.1): one row
// per entry of the server's alert and error list on device 1, columns 2 to
// 9; the codes of training levels and groups are alert_codes.cpp's.
//
// On the agent thread, for each request to the table; the list is read
// from the server afresh (which may block), and what it raises fails the
// request.
#include "services/snmp/agent.h"

namespace varn::sorvhost {

std::vector<snmp::Entry> SnmpAgent::Impl::alertEntries() {
  const std::vector<SnmpAlertRow> rows = sources.alerts();
  std::vector<snmp::Entry> entries;
  entries.reserve(rows.size() * 8);
  // Column by column, row by row: the table's OID order.
  for (oid column = 2; column <= 9; ++column) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const SnmpAlertRow& row = rows[i];
      const snmp::Oid name =
          snmp::join(snmp::kAlertEntry, {column, 1, oid(i + 1)});
      switch (column) {
        case 2:
          entries.push_back(
              {name, snmp::integerValue(ASN_INTEGER, row.critical ? 3 : 4)});
          break;
        case 3:
          entries.push_back(
              {name, snmp::integerValue(ASN_INTEGER, prtTrainingLevelCode(
                                                         row.trainingLevel))});
          break;
        case 4:
          entries.push_back(
              {name, snmp::integerValue(ASN_INTEGER, prtGroupCode(row.group))});
          break;
        case 5:
          entries.push_back({name, snmp::integerValue(ASN_INTEGER, -1)});
          break;
        case 6:
          entries.push_back({name, snmp::integerValue(ASN_INTEGER, -2)});
          break;
        case 7:
          entries.push_back({name, snmp::integerValue(ASN_INTEGER, 1)});
          break;
        case 8:
          entries.push_back(
              {name, snmp::stringValue(prtAlertDescription(row.description))});
          break;
        default:
          entries.push_back({name, snmp::integerValue(ASN_TIMETICKS, 0)});
      }
    }
  }
  return entries;
}

}  // namespace varn::sorvhost
