// The Net-SNMP handler of a table served by index (see table.h).
#include "services/snmp/table.h"

#include <algorithm>
#include <type_traits>

namespace varn::sorvhost::snmp {

static_assert(std::is_same<oid, SubId>::value,
              "the index arithmetic works on Net-SNMP's oid");

namespace {

// The rows of `table` for this request: brought up to date on the request's
// first call, and taken as they stand on its later ones (the repetitions of
// a GETBULK). Net-SNMP frees the mark with the request.
std::size_t rowsFor(Table& table, netsnmp_agent_request_info* info,
                    const char* name) {
  if (netsnmp_agent_get_list_data(info, name) == &table) return table.counted;
  table.counted = table.rows();
  netsnmp_agent_add_list_data(info,
                              netsnmp_create_data_list(name, &table, nullptr));
  return table.counted;
}

int handleTable(netsnmp_mib_handler* handler,
                netsnmp_handler_registration* registration,
                netsnmp_agent_request_info* info,
                netsnmp_request_info* requests) {
  Table& table = *static_cast<Table*>(handler->myvoid);
  if (info->mode != MODE_GET && info->mode != MODE_GETNEXT) {
    netsnmp_request_set_error_all(requests, SNMP_ERR_NOTWRITABLE);
    return SNMP_ERR_NOERROR;
  }
  std::size_t rows = 0;
  try {
    rows = rowsFor(table, info, registration->handlerName);
  } catch (...) {
    netsnmp_request_set_error_all(requests, SNMP_ERR_GENERR);
    return SNMP_ERR_NOERROR;
  }
  const Oid& entry = table.entry;
  const std::size_t fixed = table.shape.fixed.size();
  for (netsnmp_request_info* r = requests; r; r = r->next) {
    if (r->processed) continue;
    netsnmp_variable_list* vb = r->requestvb;
    const int side =
        sideOf(entry.data(), entry.size(), vb->name, vb->name_length);
    // The OID after the entry's; none for a name before the entry.
    const SubId* suffix = side == 0 ? vb->name + entry.size() : nullptr;
    const std::size_t length =
        side == 0 ? vb->name_length - entry.size() : std::size_t{0};
    if (info->mode == MODE_GET) {
      const std::optional<Cell> cell =
          side == 0 ? exactCell(table.shape, rows, suffix, length)
                    : std::nullopt;
      if (cell) {
        table.fill(vb, *cell);
      } else {
        netsnmp_set_request_error(info, r, SNMP_NOSUCHINSTANCE);
      }
      continue;
    }
    // After the subtree, or past its last cell: the request goes on to the
    // next subtree.
    if (side > 0) continue;
    const std::optional<Cell> cell =
        nextCell(table.shape, rows, suffix, length);
    if (!cell) continue;
    oid name[MAX_OID_LEN];
    const std::size_t nameLength = entry.size() + fixed + 2;
    if (nameLength > MAX_OID_LEN) continue;
    std::copy(entry.begin(), entry.end(), name);
    name[entry.size()] = cell->column;
    std::copy(table.shape.fixed.begin(), table.shape.fixed.end(),
              name + entry.size() + 1);
    name[nameLength - 1] = cell->row;
    snmp_set_var_objid(vb, name, nameLength);
    table.fill(vb, *cell);
  }
  return SNMP_ERR_NOERROR;
}

}  // namespace

void registerTable(std::vector<std::unique_ptr<Table> >& tables,
                   const char* name, Table table) {
  auto kept = std::make_unique<Table>(std::move(table));
  netsnmp_handler_registration* registration =
      netsnmp_create_handler_registration(name, handleTable, kept->entry.data(),
                                          kept->entry.size(),
                                          HANDLER_CAN_RONLY);
  registration->handler->myvoid = kept.get();
  netsnmp_register_handler(registration);
  tables.push_back(std::move(kept));
}

}  // namespace varn::sorvhost::snmp
