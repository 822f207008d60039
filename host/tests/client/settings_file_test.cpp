// The settings file of export and import, as text: written, read back,
// and every bad line refused with its number.
#include "client/settings_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varn::sorvhost {
namespace {

// Takes settings through settingsFileText and back through parseSettingsFile, then gives the
// parser files it must refuse. Which keys exist and which are secret is passed in as two
// predicates, so the tests decide that themselves with a few fixed names. A refused file must give
// a line number, a message and no entries.
bool served(const std::string& key) {
  return key == "PLAIN" || key == "OTHER" || key == "SECRET_PASSWORD";
}
bool secret(const std::string& key) {
  return key.find("PASSWORD") != std::string::npos;
}

// 32 lowercase hex digits. The bad lines below show that 31 digits, or the same digits in
// capitals, are refused.
const std::string kKey = "9faf3283884e92834ebc9847d8edd963";

TEST(SettingsFileTest, WhatIsWrittenReadsBackTheSame) {
  // The first value holds the characters a line-based file has to escape, and an equals sign,
  // which must not be taken for the one after the key.
  const std::vector<SettingsEntry> entries = {
      {"PLAIN", std::string("a\tb\nc\\d\r\x01\x7f caf\xc3\xa9 =x", 18), false},
      {"OTHER", "", false},
      {"SECRET_PASSWORD", kKey, true}};
  const std::string text = settingsFileText(entries);
  EXPECT_EQ(text.find('\t'), std::string::npos);
  const SettingsFileResult back = parseSettingsFile(text, served, secret, true);
  ASSERT_FALSE(back.error) << back.error->message;
  ASSERT_EQ(back.entries.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(back.entries[i].key, entries[i].key);
    EXPECT_EQ(back.entries[i].value, entries[i].value);
    EXPECT_EQ(back.entries[i].secret, entries[i].secret);
  }
  // A byte order mark and Windows line ends are fine.
  std::string windows = "\xEF\xBB\xBF";
  // Puts a carriage return before each line feed; the result must parse just like the plain text.
  for (const char c : text) {
    if (c == '\n') windows += '\r';
    windows += c;
  }
  EXPECT_FALSE(parseSettingsFile(windows, served, secret, true).error);
}

TEST(SettingsFileTest, EveryBadLineIsRefusedWithItsNumber) {
  const std::string header = std::string(kSettingsFileHeader) + "\n";
  const struct {
    std::string text;
    bool withKeys;
    int line;
    const char* says;
  } cases[] = {
      {"", true, 1, "the file is empty"},
      {"PLAIN=x\n", true, 1, "not a settings file"},
      {header + "PLAIN=x\nNOPE=y\n", true, 3, "NOPE is not a key"},
      {header + "PLAIN=x\n# fine\n\nPLAIN=y\n", true, 5, "stands twice"},
      {header + "=x\n", true, 2, "expected KEY=VALUE"},
      {header + "PLAIN\n", true, 2, "expected KEY=VALUE"},
      {header + "PLAIN=a\\\n", true, 2, "backslash"},
      {header + "PLAIN=a\\x4\n", true, 2, "backslash"},
      {header + "PLAIN=a\tb\n", true, 2, "control character"},
      {header + "SECRET_PASSWORD=maplesyrup\n", true, 2, "never a password"},
      {header + "SECRET_PASSWORD=key:" + kKey.substr(1) + "\n", true, 2,
       "never a password"},
      {header + "SECRET_PASSWORD=key:9FAF3283884E92834EBC9847D8EDD963\n", true,
       2, "never a password"},
      {header + "SECRET_PASSWORD=key:" + kKey + "\n", false, 2,
       "import them with --with-keys"},
  };
  for (const auto& c : cases) {
    const SettingsFileResult result =
        parseSettingsFile(c.text, served, secret, c.withKeys);
    ASSERT_TRUE(result.error) << c.text;
    EXPECT_TRUE(result.entries.empty());
    EXPECT_EQ(result.error->line, c.line) << c.text;
    EXPECT_NE(result.error->message.find(c.says), std::string::npos)
        << c.text << ": " << result.error->message;
    // An error must not repeat the refused value, or a password would end up on the screen or in a
    // log.
    EXPECT_EQ(result.error->message.find("maplesyrup"), std::string::npos);
  }
}

}  // namespace
}  // namespace varn::sorvhost
