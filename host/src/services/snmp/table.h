// A read-only table the agent registers with Net-SNMP, answered by index
// (table_index.h): GET and GETNEXT find their cell from the request's OID
// and fill the varbind straight from the table's rows, with nothing built
// or allocated for a varbind.
//
// Threads: everything here runs on the agent thread (Net-SNMP is
// single-threaded). `rows` runs once for each request (PDU) that reaches
// the table, before its first varbind, also over the repetitions of a
// GETBULK, so one request sees one state of the table; it may block on the
// server, and what it raises becomes a general error for the request.
// `fill` must not raise.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "services/snmp/mib.h"
#include "services/snmp/table_index.h"

namespace varn::sorvhost::snmp {

struct Table {
  Oid entry;
  TableShape shape;
  // Brings the table up to date for a request; its number of rows.
  std::function<std::size_t()> rows;
  // Sets `vb`'s value to cell (column, row), a cell of the rows that the
  // last `rows` counted.
  std::function<void(netsnmp_variable_list* vb, const Cell& cell)> fill;
  // The handler's own: the rows the request under way counted.
  std::size_t counted = 0;
};

// Registers `table` as `name` at its entry with Net-SNMP; `tables` keeps it
// alive while Net-SNMP may call it (until the agent shuts down).
void registerTable(std::vector<std::unique_ptr<Table> >& tables,
                   const char* name, Table table);

}  // namespace varn::sorvhost::snmp
