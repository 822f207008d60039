// Aligned tables.
#include "table.h"

#include <gtest/gtest.h>

namespace varn::sorvhost {
namespace {

// Pins formatTable's exact text, with columns two blanks apart: "CODE" gets three because "12345"
// makes its column five wide.
TEST(TableTest, PadsEachColumnToItsWidestCellButNotTheLast) {
  EXPECT_EQ(formatTable({{"CODE", "GROUP", "TEXT"},
                         {"1", "a long group", "x"},
                         {"12345", "", "last"}}),
            "CODE   GROUP         TEXT\n"
            "1      a long group  x\n"
            "12345                last\n");
}

TEST(TableTest, IndentsAndDropsTrailingBlanks) {
  // The empty last cell leaves no padding or separator after "a", though "bbb" widens that column.
  EXPECT_EQ(formatTable({{"a", ""}, {"bbb", "c"}}, "  "),
            "  a\n"
            "  bbb  c\n");
  EXPECT_EQ(formatTable({}), "");
}

}  // namespace
}  // namespace varn::sorvhost
