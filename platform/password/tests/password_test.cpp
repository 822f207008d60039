// The SNMPv3 password-to-key: the published vector, agreement with one plain
// MD5 over the repeated password for lengths around the chunk boundaries,
// and the refusals.
#include "password/password.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "reference_md5.h"

namespace {

// Checks the password-to-key derivation against a fixed digest and against an independent one-shot
// MD5. derive() runs the function under test, repeated() writes out in full the 1048576 bytes that
// the password stands for, and referenceMd5Hex() digests them in one call, so equal hex strings
// mean equal keys. The refusal and empty-password tests fill the buffer with 'x' first, which
// shows both what was overwritten and what was left alone.
constexpr std::size_t kKeyInputSize = 1048576;

std::string derive(const std::string& password) {
  // 32 hex digits and the NUL, the smallest size that is accepted.
  char out[33];
  EXPECT_EQ(Password_to_HmacMd5Str(password.c_str(), out, sizeof out), 0);
  return std::string(out);
}

// Needs a non-empty password: an empty one would never grow `input`, and the loop would not end.
std::string repeated(const std::string& password) {
  std::string input;
  input.reserve(kKeyInputSize);
  while (input.size() < kKeyInputSize) {
    // The last copy is cut to fit. For the 10 bytes of "maplesyrup", 104857 whole copies make
    // 1048570 bytes and "maples" fills the last 6; a password longer than the input is cut in its
    // first copy.
    input.append(password, 0,
                 std::min(password.size(), kKeyInputSize - input.size()));
  }
  return input;
}

TEST(PasswordTest, ThePublishedVector) {
  EXPECT_EQ(derive("maplesyrup"), "9faf3283884e92834ebc9847d8edd963");
}

TEST(PasswordTest, WritesExactly32HexDigitsAndANul) {
  char out[40];
  std::memset(out, 'x', sizeof out);
  ASSERT_EQ(Password_to_HmacMd5Str("maplesyrup", out, 33), 0);
  EXPECT_EQ(std::string(out, 32), "9faf3283884e92834ebc9847d8edd963");
  EXPECT_EQ(out[32], '\0');
  EXPECT_EQ(std::string(out + 33, 7), std::string(7, 'x'));
}

TEST(PasswordTest, AgreesWithOneDigestOfTheRepeatedPassword) {
  // Around the chunk size of the derivation and the MD5 block, and past
  // the whole input.
  const std::vector<std::size_t> lengths = {8,
                                            9,
                                            63,
                                            64,
                                            65,
                                            100,
                                            4097,
                                            65535,
                                            65536,
                                            65537,
                                            100000,
                                            kKeyInputSize - 1,
                                            kKeyInputSize,
                                            kKeyInputSize + 3};
  for (const std::size_t length : lengths) {
    std::string password;
    for (std::size_t i = 0; i < length; ++i) {
      // Stays between '!' and 'z', so no NUL ends c_str() early. The i / 13 term stretches the
      // pattern's period from 90 to 585 characters, so that a chunk taken from a wrong offset is
      // more likely to change the digest.
      password += static_cast<char>('!' + (i * 7 + i / 13) % 90);
    }
    EXPECT_EQ(derive(password), referenceMd5Hex(repeated(password)))
        << "length " << length;
  }
}

TEST(PasswordTest, TakesEveryByteButNulAsIs) {
  // Ten bytes, above the minimum of eight. The bytes from 0x80 up are negative where char is
  // signed, so a sign mix-up or a text conversion would show in the digest.
  const std::string password = "\xc3\xa4\xff\x01\x7f pass";
  EXPECT_EQ(derive(password), referenceMd5Hex(repeated(password)));
}

TEST(PasswordTest, RefusesAndClearsTheBuffer) {
  struct Case {
    const char* what;
    const char* password;
    bool nullOut;
    std::size_t size;
  };
  // The last row pairs the empty password, which is accepted with 33 bytes, with a buffer one byte
  // short: the size rule holds for it too.
  const std::vector<Case> cases = {
      {"no password", nullptr, false, 33},
      {"no buffer", "maplesyrup", true, 33},
      {"a buffer of 32", "maplesyrup", false, 32},
      {"a buffer of 1", "maplesyrup", false, 1},
      {"a buffer of 0", "maplesyrup", false, 0},
      {"7 characters", "1234567", false, 33},
      {"an empty password and a buffer of 32", "", false, 32},
  };
  for (const Case& c : cases) {
    char out[64];
    std::memset(out, 'x', sizeof out);
    EXPECT_NE(
        Password_to_HmacMd5Str(c.password, c.nullOut ? nullptr : out, c.size),
        0)
        << c.what;
    if (c.nullOut) continue;
    // Exactly the stated size is zeroed, and the rest of the 64 bytes keeps its 'x'. For size 0
    // that means the whole buffer is untouched.
    EXPECT_EQ(std::string(out, c.size), std::string(c.size, '\0')) << c.what;
    EXPECT_EQ(std::string(out + c.size, sizeof out - c.size),
              std::string(sizeof out - c.size, 'x'))
        << c.what;
  }
  // Eight characters are enough.
  EXPECT_EQ(derive("12345678"), referenceMd5Hex(repeated("12345678")));
}

// The empty password is no refusal: its key is empty, so that storing it
// removes the key stored before.
TEST(PasswordTest, TheEmptyPasswordHasTheEmptyKey) {
  char out[64];
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(Password_to_HmacMd5Str("", out, 33), 0);
  EXPECT_EQ(std::string(out, 33), std::string(33, '\0'));
  EXPECT_EQ(std::string(out + 33, sizeof out - 33),
            std::string(sizeof out - 33, 'x'));
}

}  // namespace
