// The admin's credentials as the server checks them: a password with a NUL
// refused, failed logins throttled per source, a verified credential
// remembered until the stored key changes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client/base64.h"
#include "services/ipp/fake_printer.h"
#include "services/ipp/ipp_auth.h"
#include "services/ipp/ipp_login.h"

namespace varn::sorvhost::ipp::test {
namespace {

using std::chrono::milliseconds;

std::string basic(const std::string& userAndPassword) {
  std::string header = "Basic ";
  base64Encode(userAndPassword, header);
  return header;
}

TEST(IppCredentialsTest, APasswordHoldingANulIsRefused) {
  const std::string key = keyOf(kAdminPassword);
  struct Case {
    const char* what;
    std::string password;
    bool match;
  };
  const std::vector<Case> cases = {
      {"the password", "maplesyrup", true},
      {"the password, a NUL and more", std::string("maplesyrup\0anything", 19),
       false},
      {"the password and a NUL", std::string("maplesyrup\0", 11), false},
      {"a NUL first", std::string("\0maplesyrup", 11), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(adminCredentialsMatch(basic("admin:" + c.password).c_str(), key),
              c.match)
        << c.what;
  }
}

TEST(IppCredentialsTest, FailedLoginsAreThrottledPerSource) {
  const std::string key = keyOf(kAdminPassword);
  const std::string right = basic("admin:maplesyrup");
  const std::string wrong = basic("admin:maplesirup");
  std::vector<std::string> notes;
  AdminLogin login([&](const std::string& line) { notes.push_back(line); });
  const auto t0 = AdminLogin::Clock::time_point() + std::chrono::hours(1);
  struct Step {
    int at;  // ms after t0
    const char* source;
    const std::string* header;
    LoginOutcome outcome;
  };
  const auto good = LoginOutcome::good, bad = LoginOutcome::bad,
             shut = LoginOutcome::throttled;
  const std::vector<Step> steps = {
      // Five failures in a row are free.
      {0, "10.0.0.1", &wrong, bad},
      {1, "10.0.0.1", &wrong, bad},
      {2, "10.0.0.1", &wrong, bad},
      {3, "10.0.0.1", &wrong, bad},
      {4, "10.0.0.1", &wrong, bad},
      // The sixth shuts the source out for 1 s, even for the password.
      {5, "10.0.0.1", &wrong, bad},
      {500, "10.0.0.1", &right, shut},
      {1004, "10.0.0.1", &wrong, shut},
      // Another source is not.
      {600, "10.0.0.2", &right, good},
      // After the second, the next failure shuts it out for 2 s.
      {1006, "10.0.0.1", &wrong, bad},
      {2900, "10.0.0.1", &wrong, shut},
      {3007, "10.0.0.1", &wrong, bad},
      // then 4 s.
      {6900, "10.0.0.1", &right, shut},
      {7008, "10.0.0.1", &right, good},
      // A success starts the count again.
      {7009, "10.0.0.1", &wrong, bad},
      {7010, "10.0.0.1", &right, good},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(static_cast<int>(login.check(s.header->c_str(), key, s.source,
                                           t0 + milliseconds(s.at))),
              static_cast<int>(s.outcome))
        << "at " << s.at << " ms from " << s.source;
  }
  // Every refused attempt is reported, the throttled ones among them.
  EXPECT_EQ(login.failures(), 13u);
}

TEST(IppCredentialsTest, AShutOutGrowsTo60SecondsAndQuietSourcesAreForgotten) {
  const std::string key = keyOf(kAdminPassword);
  const std::string wrong = basic("admin:maplesirup");
  AdminLogin login(nullptr);
  auto now = AdminLogin::Clock::time_point() + std::chrono::hours(1);
  for (int i = 0; i < 6; ++i) login.check(wrong.c_str(), key, "10.0.0.9", now);
  // Each failure once the source may try again: 2, 4, ... 60 s.
  std::vector<int> shutFor;
  for (int round = 0; round < 8; ++round) {
    int seconds = 0;
    while (login.check(wrong.c_str(), key, "10.0.0.9", now) ==
               LoginOutcome::throttled &&
           seconds < 200) {
      now += std::chrono::seconds(1);
      ++seconds;
    }
    shutFor.push_back(seconds);
  }
  EXPECT_EQ(shutFor, (std::vector<int>{1, 2, 4, 8, 16, 32, 60, 60}));
  // Ten quiet minutes: five free failures again.
  now += std::chrono::minutes(11);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(login.check(wrong.c_str(), key, "10.0.0.9", now),
              LoginOutcome::bad)
        << i;
  }
}

TEST(IppCredentialsTest, AVerifiedCredentialIsRememberedUntilTheKeyChanges) {
  const std::string oldKey = keyOf(kAdminPassword);
  const std::string newKey = keyOf("pancakes!");
  const std::string oldPassword = basic("admin:maplesyrup");
  const std::string newPassword = basic("admin:pancakes!");
  AdminLogin login(nullptr);
  struct Step {
    const std::string* header;
    const std::string* stored;
    LoginOutcome outcome;
    std::size_t remembered;  // checks answered from memory so far
  };
  const std::string none;
  const std::vector<Step> steps = {
      {&oldPassword, &oldKey, LoginOutcome::good, 0},
      {&oldPassword, &oldKey, LoginOutcome::good, 1},
      {&oldPassword, &oldKey, LoginOutcome::good, 2},
      {&newPassword, &oldKey, LoginOutcome::bad, 2},
      // The key changed: the old password is checked against it, and
      // fails.
      {&oldPassword, &newKey, LoginOutcome::bad, 2},
      {&newPassword, &newKey, LoginOutcome::good, 2},
      {&newPassword, &newKey, LoginOutcome::good, 3},
      // No key stored: nobody, even just after a success.
      {&newPassword, &none, LoginOutcome::bad, 3},
      {&oldPassword, &none, LoginOutcome::bad, 3},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    EXPECT_EQ(static_cast<int>(
                  login.check(s.header->c_str(), *s.stored, "127.0.0.1")),
              static_cast<int>(s.outcome))
        << "step " << i;
    EXPECT_EQ(login.remembered(), s.remembered) << "step " << i;
  }
}

TEST(IppCredentialsTest, ChecksFromManyThreadsAtOnceKeepTheirOutcomes) {
  const std::string key = keyOf(kAdminPassword);
  const std::string right = basic("admin:maplesyrup");
  const std::string wrong = basic("admin:maplesirup");
  AdminLogin login(nullptr);
  constexpr int kThreads = 4;
  constexpr int kEach = 12;
  std::vector<int> mistakes(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // A source of its own per thread and check, so that no throttle
      // answers; every third one is right.
      for (int i = 0; i < kEach; ++i) {
        const bool good = i % 3 == 0;
        const std::string peer =
            "10.1." + std::to_string(t) + "." + std::to_string(i);
        const LoginOutcome outcome =
            login.check((good ? right : wrong).c_str(), key, peer);
        if (outcome != (good ? LoginOutcome::good : LoginOutcome::bad)) {
          ++mistakes[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mistakes, std::vector<int>(kThreads, 0));
  EXPECT_EQ(login.failures(),
            static_cast<std::size_t>(kThreads * (kEach - kEach / 3)));
  // Each thread's first right check is remembered before its next ones.
  EXPECT_GE(login.remembered(),
            static_cast<std::size_t>(kThreads * (kEach / 3 - 1)));
}

}  // namespace
}  // namespace varn::sorvhost::ipp::test
