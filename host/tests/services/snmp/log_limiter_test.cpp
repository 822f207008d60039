// Net-SNMP's log lines at most once a second, and the count of those held
// back never lost.
#include "services/snmp/log_limiter.h"

#include <gtest/gtest.h>

namespace varn::sorvhost::snmp {
namespace {

using namespace std::chrono_literals;

TEST(LogLimiterTest, AFloodIsOneLineASecondWithItsCount) {
  LogLimiter limiter;
  const auto start = LogLimiter::Clock::time_point() + 100s;
  std::vector<std::string> out;
  const auto say = [&](const std::vector<std::string>& lines) {
    out.insert(out.end(), lines.begin(), lines.end());
  };
  // 13,000 failed logins in 0.65 s, then one more 2 s later.
  for (int i = 0; i < 13000; ++i) {
    say(limiter.take("Authentication failed for admin " + std::to_string(i),
                     start + i * 50us));
    if (auto count = limiter.flush(start + i * 50us)) out.push_back(*count);
  }
  EXPECT_EQ(out, std::vector<std::string>{"Authentication failed for admin 0"});
  const auto count = limiter.flush(start + 1s);
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count,
            "12999 more lines in the same second, the last: Authentication "
            "failed for admin 12999");
  EXPECT_EQ(limiter.flush(start + 3s), std::nullopt);
  out.clear();
  say(limiter.take("next", start + 3s));
  EXPECT_EQ(out, std::vector<std::string>{"next"});
}

TEST(LogLimiterTest, AHeldCountGoesOutWithTheNextLineOrAtTheEnd) {
  const struct {
    const char* label;
    bool finish;
  } cases[] = {{"next line", false}, {"end of the run", true}};
  for (const auto& c : cases) {
    LogLimiter limiter;
    const auto start = LogLimiter::Clock::time_point() + 100s;
    EXPECT_EQ(limiter.take("a", start).size(), 1u) << c.label;
    EXPECT_TRUE(limiter.take("b", start + 10ms).empty()) << c.label;
    if (c.finish) {
      EXPECT_EQ(limiter.finish(),
                "1 more line in the same second, the last: b");
    } else {
      EXPECT_EQ(limiter.take("c", start + 2s),
                (std::vector<std::string>{
                    "1 more line in the same second, the last: b", "c"}));
    }
  }
}

// After a count goes out, the next second starts there: a line within it
// is held too, so that no two reports come closer than a second.
TEST(LogLimiterTest, ACountStartsTheNextSecond) {
  LogLimiter limiter;
  const auto start = LogLimiter::Clock::time_point() + 100s;
  EXPECT_EQ(limiter.take("a", start).size(), 1u);
  EXPECT_TRUE(limiter.take("b", start + 500ms).empty());
  EXPECT_EQ(limiter.flush(start + 1s),
            "1 more line in the same second, the last: b");
  EXPECT_TRUE(limiter.take("c", start + 1500ms).empty());
  EXPECT_EQ(limiter.flush(start + 1900ms), std::nullopt);
  EXPECT_EQ(limiter.take("d", start + 2s),
            (std::vector<std::string>{
                "1 more line in the same second, the last: c", "d"}));
}

}  // namespace
}  // namespace varn::sorvhost::snmp
