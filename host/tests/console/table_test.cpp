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

TEST(TableTest, DefinitionsWrapWithinTheWidthBesideTheirTerms) {
  const struct {
    const char* label;
    std::vector<std::pair<std::string, std::string>> rows;
    std::size_t termWidth;
    std::size_t width;
    const char* text;
  } cases[] = {
      {"fits",
       {{"get", "print it"}, {"keys", "list them"}},
       10,
       80,
       "  get   print it\n"
       "  keys  list them\n"},
      {"wraps at blanks under its start",
       {{"ab", "one two three four"}},
       10,
       16,
       "  ab  one two\n"
       "      three four\n"},
      {"a term wider than the column: the text on the next line",
       {{"a-very-long-term", "text"}, {"x", "y"}},
       4,
       80,
       "  a-very-long-term\n"
       "     text\n"
       "  x  y\n"},
      {"a word longer than the room stands alone",
       {{"t", "abcdefghijklmnop q"}},
       4,
       10,
       "  t  abcdefghijklmnop\n"
       "     q\n"},
      {"a term without text", {{"quit", ""}}, 8, 80, "  quit\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDefinitions(c.rows, "  ", c.termWidth, c.width), c.text)
        << c.label;
  }
}

TEST(TableTest, WrappedTextKeepsEveryLineWithinTheWidth) {
  const std::string text =
      "the quick brown fox jumps over the lazy dog and über die Brücke";
  const std::string wrapped = wrapText(text, "  ", 20);
  std::size_t start = 0;
  std::string joined;
  while (start < wrapped.size()) {
    const std::size_t end = wrapped.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = wrapped.substr(start, end - start);
    EXPECT_EQ(line.rfind("  ", 0), 0u) << line;
    // Columns, not bytes: "ü" is one.
    std::size_t columns = 0;
    for (const char ch : line) {
      if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++columns;
    }
    EXPECT_LE(columns, 20u) << line;
    joined += (joined.empty() ? "" : " ") + line.substr(2);
    start = end + 1;
  }
  EXPECT_EQ(joined, text);
}

}  // namespace
}  // namespace varn::sorvhost
