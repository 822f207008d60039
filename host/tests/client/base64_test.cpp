// Base64 against the test vectors of RFC 4648, section 10, and bytes that
// are not text.
#include "client/base64.h"

#include <gtest/gtest.h>

namespace varn::sorvhost {
namespace {

TEST(Base64Test, EncodesTheRfcVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    std::string out;
    base64Encode(plain, out);
    EXPECT_EQ(out, encoded) << plain;
  }
}

TEST(Base64Test, UsesTheStandardAlphabetForHighBytes) {
  std::string out;
  base64Encode(std::string("\xfb\xff\xbf\x00", 4), out);
  EXPECT_EQ(out, "+/+/AA==");
}

TEST(Base64Test, AppendsToWhatIsThere) {
  std::string out = "x";
  base64Encode("maplesyrup", out);
  EXPECT_EQ(out, "xbWFwbGVzeXJ1cA==");
}

}  // namespace
}  // namespace varn::sorvhost
