// The output formats: text for people, tsv and JSON Lines for programs.
#include "console/output.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

namespace varn::sorvhost {
namespace {

// Checks how Output renders the same calls as text, tsv and json, and how tsv fields are escaped
// and read back. The print helper makes one fixed run of calls against two string streams, so a
// format is compared as a whole, including order and stream. Records go to the first stream in all
// three formats. Messages go there only in text, to the second stream otherwise, and quiet drops
// them.
const Record kAlert = {{"code", "7"},
                       {"severity", "critical"},
                       {"training", "field service"},
                       {"count", 12},
                       {"on", true}};

struct Printed {
  std::string out;
  std::string err;
};

Printed print(Format format, bool quiet) {
  std::ostringstream out;
  std::ostringstream err;
  Output output(out, err, format, quiet);
  output.setCommand("snmp alerts");
  output.message("a message");
  output.table({"CODE", "SEVERITY", "TRAINING", "COUNT", "ON"},
               {kAlert, kAlert});
  // Text prints the sentence given as the second argument, while tsv and json print the fields of
  // the record and ignore the sentence.
  output.record({{"status", -3}}, "notification: -3");
  output.text("help text\n");
  return {out.str(), err.str()};
}

TEST(OutputTest, EachFormatWithAndWithoutMessages) {
  struct Case {
    Format format;
    bool quiet;
    const char* out;
    const char* err;
  };
  const char* const text =
      "CODE  SEVERITY  TRAINING       COUNT  ON\n"
      "7     critical  field service  12     yes\n"
      "7     critical  field service  12     yes\n"
      "notification: -3\n"
      "help text\n";
  // There is no header row in tsv, and a true value is written "true" where the text table says
  // "yes".
  const char* const tsv =
      "7\tcritical\tfield service\t12\ttrue\n"
      "7\tcritical\tfield service\t12\ttrue\n"
      "-3\n"
      "help text\n";
  // The command set beforehand leads each record in json and does not appear in the other two
  // formats. Numbers and booleans stay unquoted, but the code "7" was given as a string and stays
  // one.
  const char* const json =
      "{\"command\":\"snmp alerts\",\"code\":\"7\",\"severity\":\"critical\","
      "\"training\":\"field service\",\"count\":12,\"on\":true}\n"
      "{\"command\":\"snmp alerts\",\"code\":\"7\",\"severity\":\"critical\","
      "\"training\":\"field service\",\"count\":12,\"on\":true}\n"
      "{\"command\":\"snmp alerts\",\"status\":-3}\n"
      "help text\n";
  const Case cases[] = {
      {Format::kText, false, nullptr, ""},
      {Format::kText, true, text, ""},
      {Format::kTsv, false, tsv, "sorv-host: a message\n"},
      {Format::kTsv, true, tsv, ""},
      // In json standard error is JSON Lines too.
      {Format::kJson, false, json, "{\"message\":\"a message\"}\n"},
      {Format::kJson, true, json, ""},
  };
  for (const Case& c : cases) {
    const Printed printed = print(c.format, c.quiet);
    // A null expectation stands for text with messages, the one case where the message comes ahead
    // of the records on the same stream.
    const std::string out =
        c.out != nullptr ? c.out : std::string("a message\n") + text;
    EXPECT_EQ(printed.out, out) << static_cast<int>(c.format) << c.quiet;
    EXPECT_EQ(printed.err, c.err) << static_cast<int>(c.format) << c.quiet;
  }
}

TEST(OutputTest, TsvEscapesWhatWouldBreakALineOrAField) {
  // Control characters without a short escape become \x and two capital hex digits, so byte 7 is
  // written \x07. Bytes above 0x7F pass unchanged, which keeps UTF-8 readable.
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"a\tb", "a\\tb"},
      {"a\nb\r", "a\\nb\\r"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0bell\a", 9), "nul\\x00bell\\x07"},
      {"del\x7f", "del\\x7F"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"", ""},
  };
  for (const auto& [in, escaped] : cases) {
    EXPECT_EQ(tsvField(in), escaped) << in;
    EXPECT_EQ(tsvUnescaped(escaped), in) << escaped;
  }
  // What tsvField never writes is no field.
  for (const char* bad : {"a\\", "\\q", "\\x4", "\\xG0", "a\tb"}) {
    EXPECT_EQ(tsvUnescaped(bad), std::nullopt) << bad;
  }
}

TEST(OutputTest, JsonKeepsEveryValueAndReplacesBytesThatAreNotUtf8) {
  std::ostringstream out;
  std::ostringstream err;
  Output output(out, err, Format::kJson, false);
  output.setCommand("get");
  const std::string value = std::string("tab\tquote\" nul\0 end", 19);
  // The literal is split after \xff because "b" is a hex digit and would be read as part of the
  // escape. In the output that byte becomes U+FFFD, the three bytes EF BF BD.
  output.record({{"value", value},
                 {"bad",
                  "a\xff"
                  "b"}},
                "");
  const nlohmann::json parsed = nlohmann::json::parse(out.str());
  EXPECT_EQ(parsed.at("command"), "get");
  EXPECT_EQ(parsed.at("value").get<std::string>(), value);
  EXPECT_EQ(parsed.at("bad").get<std::string>(),
            "a\xef\xbf\xbd"
            "b");
}

TEST(OutputTest, FormatsByName) {
  EXPECT_EQ(formatByName("text"), Format::kText);
  EXPECT_EQ(formatByName("tsv"), Format::kTsv);
  EXPECT_EQ(formatByName("json"), Format::kJson);
  EXPECT_FALSE(formatByName("JSON"));
  EXPECT_FALSE(formatByName(""));
}

}  // namespace
}  // namespace varn::sorvhost
