// Aligned tables.
#include "console/table.h"

#include <gtest/gtest.h>

namespace varn::sorvhost {
namespace {

// Compares whole tables from formatTable with literal text, so column widths, the two-blank gap
// and line ends are all checked at once.
TEST(TableTest, PadsEachColumnToItsWidestCellButNotTheLast) {
  EXPECT_EQ(formatTable({{"CODE", "GROUP", "TEXT"},
                         {"1", "a long group", "x"},
                         {"12345", "", "last"}}),
            "CODE   GROUP         TEXT\n"
            "1      a long group  x\n"
            "12345                last\n");
}

TEST(TableTest, CountsAUtf8CharacterAsOneColumn) {
  EXPECT_EQ(formatTable({{"NAME", "VALUE"}, {"größe", "1"}, {"ab", "2"}}),
            "NAME   VALUE\n"
            "größe  1\n"
            "ab     2\n");
}

TEST(TableTest, IndentsAndDropsTrailingBlanks) {
  // The empty last cell leaves "a" followed only by padding, which must go, while the two blanks
  // of the indent stay.
  EXPECT_EQ(formatTable({{"a", ""}, {"bbb", "c"}}, "  "),
            "  a\n"
            "  bbb  c\n");
  EXPECT_EQ(formatTable({}), "");
}

}  // namespace
}  // namespace varn::sorvhost
