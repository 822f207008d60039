// Which prompt lines the history may keep.
#include "cli/line_reader.h"

#include <gtest/gtest.h>

namespace varn::sorvhost {
namespace {

TEST(LineReaderTest, NoLineThatMayHoldAPasswordIsKept) {
  const std::pair<const char*, bool> cases[] = {
      {"get ATTR_SNMP_SYS_NAME", false},
      {"set ATTR_SNMP_SYS_LOCATION=\"Print room 2\"", false},
      {"register alice", false},
      {"set ATTR_SNMP_ADMIN_PASSWORD=maplesyrup", true},
      {"set ATTR_SNMP_CUSTOMER_PASSWORD", true},
      {"get x_ATTR_SNMP_ADMIN_PASSWORD_y", true},
      // Quotes hide the key from the raw text, not from the words.
      {"set ATTR_SNMP_ADMIN_\"PASSWORD\"=maplesyrup", true},
      {"set 'ATTR_SNMP_CUSTOMER'_PASSWORD=maplesyrup", true},
      // A line that does not parse may hide one.
      {"set ATTR_SNMP_ADMIN_\"PASSWORD=maplesyrup", true},
  };
  for (const auto& [line, secret] : cases) {
    EXPECT_EQ(mayHoldPassword(line), secret) << line;
  }
}

}  // namespace
}  // namespace varn::sorvhost
