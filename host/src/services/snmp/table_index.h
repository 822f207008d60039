// Where a request falls in a table the agent serves, found by index from
// the request's OID: no list of the table's OIDs is built. A table here is
// columns `firstColumn` to `lastColumn` of an entry, each with rows 1 to n
// under the same fixed index parts (RFC 3805's alert table: {1}, the
// device); cell (c, r) is entry.c.fixed....r, in the usual OID order,
// column by column, row by row.
//
// Pure and built in every build, the one without an agent too; safe on any
// thread. Nothing here allocates.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace varn::sorvhost::snmp {

using SubId = unsigned long;  // Net-SNMP's oid

struct TableShape {
  SubId firstColumn = 1;
  SubId lastColumn = 1;
  std::vector<SubId> fixed;  // the index parts before the row
};

struct Cell {
  SubId column = 0;
  std::size_t row = 0;  // from 1
  bool operator==(const Cell& other) const {
    return column == other.column && row == other.row;
  }
};

// The cell named exactly by `suffix` (the OID after the entry's), or none.
std::optional<Cell> exactCell(const TableShape& shape, std::size_t rows,
                              const SubId* suffix, std::size_t length);

// The first cell after the OID entry.suffix (an empty suffix: the entry
// itself, so the first cell), or none when it is at or past the last.
std::optional<Cell> nextCell(const TableShape& shape, std::size_t rows,
                             const SubId* suffix, std::size_t length);

// Which side of the entry's subtree `name` lies: -1 before it, 0 inside it
// (or the entry itself), 1 after it.
int sideOf(const SubId* entry, std::size_t entryLength, const SubId* name,
           std::size_t nameLength);

}  // namespace varn::sorvhost::snmp
