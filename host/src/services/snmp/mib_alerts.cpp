// The alert table (prtAlertTable, RFC 3805, 1.3.6.1.2.1.43.18.1.1): one row
// per entry of the server's alert and error list on device 1, columns 2 to
// 9; the codes of training levels and groups are alert_codes.cpp's.
//
// On the agent thread. The table is served by index from the agent's copy
// of the list (alert_rows.h), brought up to date once for each request
// (which may block on the server; what it raises fails the request); the
// request's cells come from the copy it counted, also when another table
// of the same request read a newer list since.
#include "services/snmp/agent.h"

namespace varn::sorvhost {

snmp::Table SnmpAgent::Impl::alertRowsTable(
    snmp::Oid entry, snmp::TableShape shape,
    std::function<void(netsnmp_variable_list*, const snmp::AlertRow&,
                       snmp::SubId)>
        fill) {
  snmp::Table table;
  table.entry = std::move(entry);
  table.shape = std::move(shape);
  // The rows the request under way counted, for its cells.
  auto seen = std::make_shared<std::shared_ptr<const snmp::AlertRows::Rows> >();
  table.rows = [this, seen] {
    *seen = alerts.refresh(sources);
    return (*seen)->size();
  };
  table.fill = [seen, fill = std::move(fill)](netsnmp_variable_list* vb,
                                              const snmp::Cell& cell) {
    fill(vb, (**seen)[cell.row - 1], cell.column);
  };
  return table;
}

snmp::Table SnmpAgent::Impl::alertTable() {
  snmp::TableShape shape;
  shape.firstColumn = 2;
  shape.lastColumn = 9;
  shape.fixed = {1};  // hrDeviceIndex: device 1
  return alertRowsTable(
      snmp::kAlertEntry, shape,
      [](netsnmp_variable_list* vb, const snmp::AlertRow& row,
         snmp::SubId column) {
        switch (column) {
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
      });
}

}  // namespace varn::sorvhost
