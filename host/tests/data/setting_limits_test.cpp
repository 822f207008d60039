// The settings' one limit and its refusal text, and text cut for a face
// with a smaller limit at a character boundary.
#include "data/setting_limits.h"

#include <gtest/gtest.h>

#include <string>

namespace varn::sorvhost {
namespace {

TEST(SettingLimitTest, TheSystemGroupsKeysTake255OctetsAndOthersAny) {
  const struct {
    const char* key;
    std::size_t length;
    std::string refusal;
  } cases[] = {
      {"ATTR_SNMP_SYS_CONTACT", 255, ""},
      {"ATTR_SNMP_SYS_CONTACT", 256,
       "ATTR_SNMP_SYS_CONTACT takes at most 255 octets; the value has 256"},
      {"ATTR_SNMP_SYS_NAME", 5000,
       "ATTR_SNMP_SYS_NAME takes at most 255 octets; the value has 5000"},
      {"ATTR_SNMP_SYS_LOCATION", 256,
       "ATTR_SNMP_SYS_LOCATION takes at most 255 octets; the value has 256"},
      {"ATTR_SNMP_SYS_LOCATION", 0, ""},
      {"ATTR_PAVLIX_SERVER", 5000, ""},
      {"ATTR_SNMP_SYS_LOCATIONX", 5000, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settingLimitRefusal(c.key, std::string(c.length, 'v')), c.refusal)
        << c.key << " " << c.length;
  }
  EXPECT_EQ(settingLimit("ATTR_SNMP_SYS_NAME"), kSystemTextOctets);
  EXPECT_FALSE(settingLimit("ATTR_SNMP_ENABLED").has_value());
}

TEST(SettingLimitTest, TextIsCutAtACharacterBoundary) {
  const struct {
    std::string text;
    std::size_t octets;
    std::string cut;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"", 0, ""},
      {"ab\xc3\xa9", 3, "ab"},  // é would be cut in two
      {"ab\xc3\xa9", 4, "ab\xc3\xa9"},
      {"a\xe5\x8d\xb0", 3, "a"},  // 印 cut after one byte
      {"a\xe5\x8d\xb0", 2, "a"},
      {"\xf0\x9f\x96\xa8x", 4, "\xf0\x9f\x96\xa8"},
      {"\xf0\x9f\x96\xa8x", 3, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cutAtCharacter(c.text, c.octets), c.cut)
        << c.text << " " << c.octets;
  }
}

}  // namespace
}  // namespace varn::sorvhost
