// The admin's credentials against the stored key, where they may be
// given, and the report of failed logins.
#include "services/ipp/ipp_auth.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/base64.h"
#include "services/ipp/fake_printer.h"

namespace varn::sorvhost::ipp::test {
namespace {

// Checks the password rules of the IPP server by plain function calls, with no server running.
// basic builds the header value a client would send, and the credential cases pass it to
// adminCredentialsMatch with the key that keyOf derives from the test password. The rule for where
// credentials are taken and the comparison are tested by their results. FailedLogins is given its
// times as arguments, so its test runs through five seconds without sleeping.
std::string basic(const std::string& userAndPassword) {
  std::string header = "Basic ";
  base64Encode(userAndPassword, header);
  return header;
}

// The stored value is a key, so the password sent has to lead to that same key. substr(6) drops
// "Basic " and leaves the base64 part to go behind another scheme name. With an empty stored key
// even the right password is refused.
TEST(IppAuthTest, OnlyTheAdminWithThePasswordOfTheStoredKeyMatches) {
  const std::string key = keyOf(kAdminPassword);
  struct Case {
    const char* what;
    std::string header;
    std::string stored;
    bool match;
  };
  const std::vector<Case> cases = {
      {"admin and the password", basic("admin:maplesyrup"), key, true},
      {"the scheme in lower case",
       "basic " + basic("admin:maplesyrup").substr(6), key, true},
      {"a wrong password", basic("admin:maplesirup"), key, false},
      {"the password with a character more", basic("admin:maplesyrup!"), key,
       false},
      {"another user", basic("customer:maplesyrup"), key, false},
      {"no user", basic(":maplesyrup"), key, false},
      {"no colon", basic("adminmaplesyrup"), key, false},
      {"a password too short for a key", basic("admin:short"), key, false},
      {"not base64", "Basic admin:maplesyrup", key, false},
      {"another scheme", "Digest " + basic("admin:maplesyrup").substr(6), key,
       false},
      {"no key stored", basic("admin:maplesyrup"), "", false},
      {"a key of another length", basic("admin:maplesyrup"), key + "0", false},
      {"a header over 1 KiB",
       basic("admin:maplesyrup" + std::string(1024, ' ')), key, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(adminCredentialsMatch(c.header.c_str(), c.stored), c.match)
        << c.what;
  }
  // A null header has to be refused too, not read.
  EXPECT_FALSE(adminCredentialsMatch(nullptr, key));
}

TEST(IppAuthTest, CredentialsAreTakenEncryptedOrFromLoopbackOnly) {
  EXPECT_TRUE(mayGiveCredentials(true, true));
  EXPECT_TRUE(mayGiveCredentials(true, false));
  EXPECT_TRUE(mayGiveCredentials(false, true));
  EXPECT_FALSE(mayGiveCredentials(false, false));
}

TEST(IppAuthTest, ConstantTimeEqual) {
  EXPECT_TRUE(constantTimeEqual("", ""));
  EXPECT_TRUE(constantTimeEqual("abc", "abc"));
  EXPECT_FALSE(constantTimeEqual("abc", "abd"));
  EXPECT_FALSE(constantTimeEqual("abc", "Abc"));
  // A shared prefix is not enough: the lengths must agree as well.
  EXPECT_FALSE(constantTimeEqual("abc", "abcd"));
}

TEST(IppAuthTest, FailedLoginsAreReportedAtMostOnceASecondWithACount) {
  std::vector<std::string> lines;
  FailedLogins failures(
      [&](const std::string& line) { lines.push_back(line); });
  const auto t0 = FailedLogins::Clock::time_point() + std::chrono::hours(1);
  const auto ms = [&](int n) { return t0 + std::chrono::milliseconds(n); };
  // The first failure is reported at once. The next 99, at 5 to 495 ms, are just counted, and the
  // flush at 900 ms is still within the second.
  failures.failed("127.0.0.1", ms(0));
  for (int i = 1; i <= 99; ++i) failures.failed("127.0.0.2", ms(i * 5));
  failures.flush(ms(900));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "ipp: 1 failed login, the last from 127.0.0.1");
  failures.flush(ms(1000));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "ipp: 99 failed logins in the last 1 s, the last from 127.0.0.2");
  // Nothing has failed since the last line, so a flush adds none.
  failures.flush(ms(5000));
  EXPECT_EQ(lines.size(), 2u);
  // The span runs from the last line, 5000 - 1000 ms = 4 s. The total is 1 + 99 + 1 = 101,
  // whatever was reported together.
  failures.failed("::1", ms(5000));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "ipp: 1 failed login in the last 4 s, the last from ::1");
  EXPECT_EQ(failures.total(), 101u);
}

// The report names the user the credentials gave, as a field too; the
// password never shows.
TEST(IppAuthTest, AFailedLoginsReportNamesItsUserButNeverThePassword) {
  EXPECT_EQ(basicUser("Basic bWFsbG9yeTpzZWNyZXQ="), "mallory");
  EXPECT_EQ(basicUser("basic  bWFsbG9yeTpzZWNyZXQ="), "mallory");
  EXPECT_EQ(basicUser("Bearer bWFsbG9yeTpzZWNyZXQ="), "");
  EXPECT_EQ(basicUser(nullptr), "");
  EXPECT_EQ(basicUser("Basic bm8tY29sb24="), "");  // "no-colon"

  std::vector<LogRecord> records;
  FailedLogins failures(
      Log([&](const LogRecord& record) { records.push_back(record); }, "ipp"));
  failures.failed("127.0.0.1", FailedLogins::Clock::time_point(),
                  basicUser("Basic bWFsbG9yeTpzZWNyZXQ="));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, LogLevel::kWarning);
  EXPECT_EQ(records[0].message,
            "ipp: 1 failed login, the last from 127.0.0.1 as mallory");
  EXPECT_EQ(records[0].message.find("secret"), std::string::npos);
  std::vector<std::pair<std::string, std::string>> fields;
  for (const LogField& field : records[0].fields) {
    fields.emplace_back(field.name, field.value);
  }
  EXPECT_EQ(
      fields,
      (std::vector<std::pair<std::string, std::string>>{
          {"address", "127.0.0.1"}, {"count", "1"}, {"user", "mallory"}}));
}

}  // namespace
}  // namespace varn::sorvhost::ipp::test
