// The agent's tables answer GET and GETNEXT by index: the cell found from a
// request's OID is the one a list of every cell's OID, sorted, would give.
// The list is built here, for small tables, and every OID of a few parts
// near the table's is asked of both.
#include "services/snmp/table_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace varn::sorvhost::snmp {
namespace {

using Name = std::vector<SubId>;

std::string text(const Name& name) {
  std::string out;
  for (SubId part : name) out += "." + std::to_string(part);
  return out.empty() ? "(empty)" : out;
}

struct Listed {
  Name suffix;
  Cell cell;
};

// Every cell's suffix, in OID order.
std::vector<Listed> everyCell(const TableShape& shape, std::size_t rows) {
  std::vector<Listed> cells;
  for (SubId c = shape.firstColumn; c <= shape.lastColumn; ++c) {
    for (std::size_t r = 1; r <= rows; ++r) {
      Name suffix = {c};
      suffix.insert(suffix.end(), shape.fixed.begin(), shape.fixed.end());
      suffix.push_back(r);
      cells.push_back({suffix, {c, r}});
    }
  }
  std::sort(cells.begin(), cells.end(), [](const Listed& a, const Listed& b) {
    return a.suffix < b.suffix;
  });
  return cells;
}

// Every name of up to `parts` parts, each from `values`.
std::vector<Name> namesUpTo(std::size_t parts,
                            const std::vector<SubId>& values) {
  std::vector<Name> names = {{}};
  std::vector<Name> last = {{}};
  for (std::size_t p = 0; p < parts; ++p) {
    std::vector<Name> longer;
    for (const Name& name : last) {
      for (SubId v : values) {
        Name next = name;
        next.push_back(v);
        longer.push_back(next);
      }
    }
    names.insert(names.end(), longer.begin(), longer.end());
    last = longer;
  }
  return names;
}

TEST(TableIndexTest, NextAndExactCellAgreeWithTheSortedListOfCells) {
  const SubId huge = std::numeric_limits<SubId>::max();
  const std::vector<TableShape> shapes = {
      {2, 4, {1}},     // as the alert table: device 1
      {1, 1, {}},      // one column, the row alone
      {3, 3, {2, 5}},  // two fixed parts
      {5, 4, {1}},     // no columns at all
  };
  for (const TableShape& shape : shapes) {
    for (std::size_t rows : {0, 1, 3}) {
      const std::vector<Listed> cells = everyCell(shape, rows);
      for (const Name& name : namesUpTo(5, {0, 1, 2, 3, 4, 5, 6, huge})) {
        SCOPED_TRACE("columns " + std::to_string(shape.firstColumn) + "-" +
                     std::to_string(shape.lastColumn) + ", " +
                     std::to_string(rows) + " rows, name " + text(name));
        const auto after =
            std::find_if(cells.begin(), cells.end(),
                         [&](const Listed& c) { return name < c.suffix; });
        const std::optional<Cell> next =
            nextCell(shape, rows, name.data(), name.size());
        ASSERT_EQ(next.has_value(), after != cells.end());
        if (next) {
          EXPECT_EQ(next->column, after->cell.column);
          EXPECT_EQ(next->row, after->cell.row);
        }
        const auto same =
            std::find_if(cells.begin(), cells.end(),
                         [&](const Listed& c) { return name == c.suffix; });
        const std::optional<Cell> exact =
            exactCell(shape, rows, name.data(), name.size());
        ASSERT_EQ(exact.has_value(), same != cells.end());
        if (exact) {
          EXPECT_TRUE(*exact == same->cell);
        }
      }
    }
  }
}

// A row far past the table (the largest sub-identifier) ends the column
// rather than wrapping round to an early row.
TEST(TableIndexTest, RowsPastTheLastEndTheColumnWithoutWrapping) {
  const TableShape shape{2, 3, {1}};
  const SubId huge = std::numeric_limits<SubId>::max();
  const Name pastLast = {2, 1, huge};
  const std::optional<Cell> next =
      nextCell(shape, 1000, pastLast.data(), pastLast.size());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->column, 3u);
  EXPECT_EQ(next->row, 1u);
  const Name lastCell = {3, 1, 1000};
  EXPECT_FALSE(nextCell(shape, 1000, lastCell.data(), lastCell.size()));
  const Name beforeLast = {3, 1, 999, 7};
  const std::optional<Cell> last =
      nextCell(shape, 1000, beforeLast.data(), beforeLast.size());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->row, 1000u);
  EXPECT_FALSE(exactCell(shape, 1000, pastLast.data(), pastLast.size()));
}

TEST(TableIndexTest, SideOfTheEntrysSubtree) {
  const Name entry = {1, 3, 6, 1, 2, 1, 43, 18, 1, 1};
  struct Case {
    Name name;
    int side;
  };
  const std::vector<Case> cases = {
      {{}, -1},
      {{1, 3, 6, 1, 2, 1, 43}, -1},               // a prefix of the entry
      {{1, 3, 6, 1, 2, 1, 43, 18, 1, 0, 9}, -1},  // a sibling before it
      {{1, 3, 6, 1, 2, 1, 42, 99}, -1},
      {entry, 0},
      {{1, 3, 6, 1, 2, 1, 43, 18, 1, 1, 2, 1, 7}, 0},
      {{1, 3, 6, 1, 2, 1, 43, 18, 1, 2}, 1},  // a sibling after it
      {{1, 3, 6, 1, 2, 1, 44}, 1},
      {{1, 3, 6, 1, 4}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sideOf(entry.data(), entry.size(), c.name.data(), c.name.size()),
              c.side)
        << text(c.name);
  }
}

}  // namespace
}  // namespace varn::sorvhost::snmp
