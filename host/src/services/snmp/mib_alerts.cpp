// The alert table (prtAlertTable, RFC 3805, 1.3.6.1.2.1.43.18.1.1): one row
// per entry of the server's alert and error list on device 1, columns 2 to
// 9; the codes of training levels and groups are alert_codes.cpp's.
//
// On the agent thread. The table is served by index from the agent's copy
// of the list (alert_rows.h), brought up to date once for each request
// (which may block on the server; what it raises fails the request).
#include "services/snmp/agent.h"

namespace varn::sorvhost {

snmp::Table SnmpAgent::Impl::alertTable() {
  snmp::Table table;
  table.entry = snmp::kAlertEntry;
  table.shape.firstColumn = 2;
  table.shape.lastColumn = 9;
  table.shape.fixed = {1};  // hrDeviceIndex: device 1
  table.rows = [this] { return alerts.refresh(sources).size(); };
  table.fill = [this](netsnmp_variable_list* vb, const snmp::Cell& cell) {
    const snmp::AlertRow& row = alerts.rows()[cell.row - 1];
    switch (cell.column) {
      case 2:
        snmp_set_var_typed_integer(vb, ASN_INTEGER, row.severity);
        break;
      case 3:
        snmp_set_var_typed_integer(vb, ASN_INTEGER, row.trainingLevel);
        break;
      case 4:
        snmp_set_var_typed_integer(vb, ASN_INTEGER, row.group);
        break;
      case 5:  // prtAlertGroupIndex: none
        snmp_set_var_typed_integer(vb, ASN_INTEGER, -1);
        break;
      case 6:  // prtAlertLocation: unknown
        snmp_set_var_typed_integer(vb, ASN_INTEGER, -2);
        break;
      case 7:  // prtAlertCode: other, the list's codes are not the RFC's
        snmp_set_var_typed_integer(vb, ASN_INTEGER, 1);
        break;
      case 8:
        snmp_set_var_typed_value(
            vb, ASN_OCTET_STR,
            reinterpret_cast<const u_char*>(row.description.data()),
            row.description.size());
        break;
      default:  // 9, prtAlertTime
        snmp_set_var_typed_integer(vb, ASN_TIMETICKS, 0);
    }
  };
  return table;
}

}  // namespace varn::sorvhost
