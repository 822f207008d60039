// The script language: words, comments, quotes, line numbers and errors.
#include "client/command_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace varn::sorvhost {
namespace {

using ::testing::ElementsAre;
using Words = std::vector<std::string>;

// Checks parseScript, which cuts a script into commands, each with its words and line number, or
// gives one error with a line and no commands. Single lines run through ParseLineTest and faulty
// scripts through ParseErrorTest, so a new case of either kind is one more row in an
// instantiation. Separate tests cover whole scripts: numbering, the byte order mark, size limits
// and memory use. A failed parse must leave the command list empty, so that the good lines before
// the fault are not run.
struct LineCase {
  const char* text;
  Words words;
};

class ParseLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ParseLineTest, SplitsIntoWords) {
  const ParseResult result = parseScript(GetParam().text);
  // The streamed message is evaluated only when the assertion fails, so error is dereferenced only
  // when it holds a value.
  ASSERT_FALSE(result.error) << result.error->message;
  ASSERT_EQ(result.commands.size(), 1u);
  EXPECT_EQ(result.commands[0].words, GetParam().words);
}

// Inside double quotes a backslash escapes only a quote or another backslash here, and "\n" keeps
// both characters. Inside single quotes a backslash is an ordinary character. Quoted and bare
// parts that touch form one word, and a pair of empty quotes still yields a word, an empty one.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseLineTest,
    ::testing::Values(
        LineCase{"get A B", {"get", "A", "B"}},
        LineCase{"  \tget\t A  ", {"get", "A"}},
        LineCase{"get A # B C", {"get", "A"}},
        // "#" inside a word is part of it; only a word's start opens a comment.
        LineCase{"set KEY=a#b", {"set", "KEY=a#b"}},
        LineCase{"set KEY=\"a b\"", {"set", "KEY=a b"}},
        LineCase{"set \"K\"=\"#v\" x", {"set", "K=#v", "x"}},
        LineCase{"register \"\"", {"register", ""}},
        LineCase{"x \"say \\\"hi\\\" \\\\ \\n\"", {"x", "say \"hi\" \\ \\n"}},
        LineCase{"x 'a \"b\" \\ c'd", {"x", "a \"b\" \\ cd"}},
        LineCase{"x '#'", {"x", "#"}}, LineCase{"get A\r", {"get", "A"}}));

TEST(ParseScriptTest, NumbersLinesAndSkipsEmptyOnes) {
  const ParseResult result =
      parseScript("register a\n\n# comment only\n   \nget K\r\nunregister");
  ASSERT_FALSE(result.error);
  ASSERT_EQ(result.commands.size(), 3u);
  EXPECT_EQ(result.commands[0].line, 1);
  EXPECT_EQ(result.commands[1].line, 5);
  EXPECT_THAT(result.commands[1].words, ElementsAre("get", "K"));
  EXPECT_EQ(result.commands[2].line, 6);
}

TEST(ParseScriptTest, SkipsAByteOrderMarkAtTheStartOnly) {
  // The mark and "get" can share one literal because "g" is not a hex digit and so ends the last
  // escape.
  const ParseResult result = parseScript("\xEF\xBB\xBFget K\r\nget L");
  ASSERT_FALSE(result.error);
  ASSERT_EQ(result.commands.size(), 2u);
  EXPECT_THAT(result.commands[0].words, ElementsAre("get", "K"));
  EXPECT_EQ(result.commands[0].line, 1);
  // Elsewhere it is part of a word, as any other character.
  const ParseResult later = parseScript("get K\n\xEF\xBB\xBFget");
  ASSERT_EQ(later.commands.size(), 2u);
  EXPECT_THAT(later.commands[1].words, ElementsAre("\xEF\xBB\xBFget"));
}

TEST(ParseScriptTest, CountsFromTheGivenFirstLine) {
  const ParseResult result = parseScript("\nget K", 10);
  ASSERT_EQ(result.commands.size(), 1u);
  EXPECT_EQ(result.commands[0].line, 11);
}

TEST(ParseScriptTest, EmptyTextHasNoCommands) {
  for (const char* text : {"", "\n", "# only\n\n", "\r\n"}) {
    const ParseResult result = parseScript(text);
    EXPECT_FALSE(result.error) << text;
    EXPECT_TRUE(result.commands.empty()) << text;
  }
}

struct ErrorCase {
  // A std::string and not a character pointer, because some texts hold a NUL byte; those rows give
  // the length explicitly, as the literal would otherwise end at the NUL.
  std::string text;
  int line;
  const char* message;
};

class ParseErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParseErrorTest, NamesTheLineAndGivesNoCommands) {
  const ParseResult result = parseScript(GetParam().text);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->line, GetParam().line);
  EXPECT_EQ(result.error->message, GetParam().message);
  EXPECT_TRUE(result.commands.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ParseErrorTest,
    ::testing::Values(
        ErrorCase{"get A\nset K=\"open\nget B", 2, "unterminated \" quote"},
        // A quote does not run on over the line's end.
        ErrorCase{"x \"a\nb\"", 1, "unterminated \" quote"},
        ErrorCase{"\n\nx 'a", 3, "unterminated ' quote"},
        ErrorCase{"x \"ends in a backslash\\\"", 1, "unterminated \" quote"},
        ErrorCase{std::string("get A\nx a\0b", 11), 2,
                  "a NUL byte in the line"},
        ErrorCase{std::string("x '\0'", 5), 1, "a NUL byte in the line"},
        ErrorCase{std::string("x \"\0\"", 5), 1, "a NUL byte in the line"}));

}  // namespace
}  // namespace varn::sorvhost

namespace varn::sorvhost {
namespace {

TEST(ParseLimitsTest, AScriptLineOrWordOverItsLimitIsAnErrorWithItsLine) {
  const std::string okWord(kMaxWordBytes, 'w');
  std::string okLine = "x";
  // Fills the line with short words so that the word limit stays out of play. With the limit of
  // 65536 bytes, 4095 rounds of 16 bytes bring the line from 1 to 65521, and the 15 blanks added
  // afterwards reach the limit exactly.
  while (okLine.size() + 16 <= kMaxLineBytes) {
    okLine += " " + std::string(15, 'y');
  }
  okLine += std::string(kMaxLineBytes - okLine.size(), ' ');
  // "K=" takes two bytes, so substr(2) makes a word of exactly the limit and substr(1) one byte
  // more. The quoted word holds just the limit between its quotes and is still refused, so the
  // unquoted value is not what is measured. The carriage return after okLine does not count
  // towards the line. The last script's final line is also too long as a line, but the script's
  // own limit must be the one reported.
  const struct {
    const char* label;
    std::string text;
    int line;  // 0: no error
    const char* error;
  } cases[] = {
      {"a word at its limit", "set K=" + okWord.substr(2), 0, ""},
      {"a word over it", "get A\nset K=" + okWord.substr(1), 2,
       "a word longer than the limit of 16384 bytes"},
      {"a quoted word over it", "x \"" + okWord + "\"", 1,
       "a word longer than the limit of 16384 bytes"},
      {"a line at its limit", "get A\r\n" + okLine + "\r\n", 0, ""},
      {"a line over it", "get A\n\nx " + std::string(kMaxLineBytes, ' '), 3,
       "a line longer than the limit of 65536 bytes"},
      {"a script over its limit",
       std::string(kMaxScriptBytes / 2, '\n') +
           std::string(kMaxScriptBytes / 2 + 1, ' '),
       static_cast<int>(kMaxScriptBytes / 2) + 1,
       "the script is longer than the limit of 16777216 bytes"},
  };
  for (const auto& c : cases) {
    const ParseResult result = parseScript(c.text);
    if (c.line == 0) {
      EXPECT_FALSE(result.error) << c.label << ": " << result.error->message;
      continue;
    }
    ASSERT_TRUE(result.error) << c.label;
    EXPECT_EQ(result.error->line, c.line) << c.label;
    EXPECT_EQ(result.error->message, c.error) << c.label;
    EXPECT_TRUE(result.commands.empty()) << c.label;
  }
}

// Each word holds room for its own length: a line of many short words
// takes memory in proportion to the line, not to words times line.
TEST(ParseLimitsTest, TheMemoryOfTheWordsIsLinearInTheLine) {
  // The line is 60003 bytes long and has 20001 words. If each word reserved the whole line's
  // length, the sum would be about 1.2 billion bytes; the bound of 32 a word allows 640032.
  std::string line = "set";
  for (int i = 0; i < 20000; ++i) line += " ab";
  const ParseResult result = parseScript(line);
  ASSERT_FALSE(result.error);
  ASSERT_EQ(result.commands.size(), 1u);
  std::size_t room = 0;
  for (const std::string& word : result.commands[0].words) {
    room += word.capacity();
  }
  EXPECT_LE(room, 32 * result.commands[0].words.size()) << room;
}

}  // namespace
}  // namespace varn::sorvhost
