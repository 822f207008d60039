// The index arithmetic of a table the agent serves (see table_index.h).
#include "services/snmp/table_index.h"

#include <algorithm>

namespace varn::sorvhost::snmp {

std::optional<Cell> exactCell(const TableShape& shape, std::size_t rows,
                              const SubId* suffix, std::size_t length) {
  const std::size_t fixed = shape.fixed.size();
  if (length != fixed + 2) return std::nullopt;
  const SubId column = suffix[0];
  if (column < shape.firstColumn || column > shape.lastColumn) {
    return std::nullopt;
  }
  if (!std::equal(shape.fixed.begin(), shape.fixed.end(), suffix + 1)) {
    return std::nullopt;
  }
  const SubId row = suffix[fixed + 1];
  if (row < 1 || row > rows) return std::nullopt;
  return Cell{column, static_cast<std::size_t>(row)};
}

std::optional<Cell> nextCell(const TableShape& shape, std::size_t rows,
                             const SubId* suffix, std::size_t length) {
  if (rows == 0 || shape.firstColumn > shape.lastColumn) return std::nullopt;
  if (length == 0 || suffix[0] < shape.firstColumn) {
    return Cell{shape.firstColumn, 1};
  }
  const SubId column = suffix[0];
  if (column > shape.lastColumn) return std::nullopt;
  const auto nextColumn = [&]() -> std::optional<Cell> {
    if (column == shape.lastColumn) return std::nullopt;
    return Cell{column + 1, 1};
  };
  // The index after the column against the fixed parts.
  const SubId* index = suffix + 1;
  const std::size_t indexLength = length - 1;
  const std::size_t fixed = shape.fixed.size();
  for (std::size_t i = 0; i < fixed; ++i) {
    if (i == indexLength || index[i] < shape.fixed[i]) {
      return Cell{column, 1};  // before the column's first row
    }
    if (index[i] > shape.fixed[i]) return nextColumn();
  }
  if (indexLength == fixed) return Cell{column, 1};
  // At row r, or below it: the next one is r + 1. Rows start at 1, so row 0
  // (or anything below it) is before the first.
  const SubId row = index[fixed];
  if (row >= rows) return nextColumn();
  return Cell{column, static_cast<std::size_t>(row) + 1};
}

int sideOf(const SubId* entry, std::size_t entryLength, const SubId* name,
           std::size_t nameLength) {
  const std::size_t common = std::min(entryLength, nameLength);
  for (std::size_t i = 0; i < common; ++i) {
    if (name[i] < entry[i]) return -1;
    if (name[i] > entry[i]) return 1;
  }
  // A proper prefix of the entry comes before it.
  return nameLength < entryLength ? -1 : 0;
}

}  // namespace varn::sorvhost::snmp
