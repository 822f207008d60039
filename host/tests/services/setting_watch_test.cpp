// SettingWatch over a store of the test's own: changes reach their handler,
// a failing read is said once, and switches parse and apply.
#include "services/setting_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace varn::sorvhost {
namespace {

using namespace std::chrono_literals;

// The settings, and whether reading them fails.
class FakeStore {
 public:
  void set(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[key] = value;
  }
  // A non-empty reason makes each later read throw it; an empty one lets reads succeed again. The
  // values stay as they were either way.
  void failWith(const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = reason;
  }
  std::vector<std::string> read(const std::vector<std::string>& keys) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_.empty()) throw std::runtime_error(failure_);
    std::vector<std::string> values;
    // operator[] adds a key that was never set with an empty value, so an unset setting reads as
    // "" and the result keeps one value per key, in the order asked.
    for (const std::string& key : keys) values.push_back(values_[key]);
    return values;
  }
  // Atomic because it sits outside the mutex: the watch may count it up on its own thread while a
  // test loads it.
  std::atomic<int> freshened{0};

  // Waits until `polls` more polls have run whole (each begins with a
  // freshen); false if they do not within a minute, which only a stopped
  // watch misses.
  bool waitForPolls(int polls) {
    const int until = freshened + polls + 1;
    for (int i = 0; i < 6000; ++i) {
      if (freshened >= until) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> values_;
  std::string failure_;
};

// What the handlers and the note saw, in order.
class Seen {
 public:
  void add(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(text);
  }
  // Hands out a copy made under the lock, so a test can compare it while handlers still add lines.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Waits at most 10 s for `count` lines; whether they came.
  bool waitFor(std::size_t count) {
    // 1000 rounds of 10 ms make the limit. The lock is held only inside lines(), so add() can get
    // in during the sleeps.
    for (int i = 0; i < 1000; ++i) {
      if (lines().size() >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class SettingWatchTest : public ::testing::Test {
 protected:
  // The callbacks capture the fixture, so a watch must not outlive it. The tests keep theirs as
  // locals, which are gone before store_ and seen_ are destroyed.
  SettingWatch make() {
    return SettingWatch(
        [this](const std::vector<std::string>& keys) {
          return store_.read(keys);
        },
        [this] { ++store_.freshened; }, 5ms,
        [this](const std::string& line) { seen_.add("note: " + line); });
  }
  FakeStore store_;
  Seen seen_;
};

TEST_F(SettingWatchTest, EachChangeReachesItsHandlerOnceAndTheStartValueNot) {
  store_.set("A", "one");
  SettingWatch watch = make();
  EXPECT_EQ(
      watch.watch("A", [this](const std::string& v) { seen_.add("A=" + v); }),
      "one");
  EXPECT_EQ(
      watch.watch("B", [this](const std::string& v) { seen_.add("B=" + v); }),
      "");
  EXPECT_GE(store_.freshened.load(), 1);  // the first read is fresh too
  watch.start();
  ASSERT_TRUE(store_.waitForPolls(10));  // ten polls of nothing new
  EXPECT_TRUE(seen_.lines().empty());
  store_.set("B", "two");
  ASSERT_TRUE(seen_.waitFor(1));
  store_.set("A", "three");
  ASSERT_TRUE(seen_.waitFor(2));
  watch.stop();
  const int polled = store_.freshened;
  store_.set("A", "after stop");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(store_.freshened, polled) << "a poll after stop()";
  EXPECT_EQ(seen_.lines(), (std::vector<std::string>{"B=two", "A=three"}));
}

TEST_F(SettingWatchTest, AFailingReadIsSaidOnceAndTheValuesStay) {
  SettingWatch watch = make();
  watch.watch("A", [this](const std::string& v) { seen_.add("A=" + v); });
  watch.start();
  store_.failWith("the file is damaged");
  ASSERT_TRUE(seen_.waitFor(1));
  ASSERT_TRUE(store_.waitForPolls(10));  // more failing polls, said no more
  store_.set("A", "fixed");
  store_.failWith("");
  ASSERT_TRUE(seen_.waitFor(3));
  watch.stop();
  EXPECT_EQ(seen_.lines(),
            (std::vector<std::string>{
                "note: cannot read the watched settings: the file is "
                "damaged; they keep the values last read",
                "note: the watched settings can be read again", "A=fixed"}));
}

TEST(ParseSwitchTest, WordsOfOnAndOffEmptyIsTheDefaultOthersAreNeither) {
  const struct {
    const char* value;
    bool byDefault;
    // No value stands for a word that is neither on nor off, written {} in the table. A lone blank
    // is such a word, although blanks around "on" are accepted and "" gives the default.
    std::optional<bool> expected;
  } cases[] = {
      {"true", false, true}, {"TRUE", false, true}, {" on ", false, true},
      {"yes", false, true},  {"1", false, true},    {"false", true, false},
      {"Off", true, false},  {"no", true, false},   {"0", true, false},
      {"", true, true},      {"", false, false},    {"maybe", true, {}},
      {"2", true, {}},       {"true!", true, {}},   {" ", true, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseSwitch(c.value, c.byDefault), c.expected)
        << '"' << c.value << '"';
  }
}

TEST_F(SettingWatchTest, ASwitchAppliesEachNewStateAndRefusesOtherWords) {
  SettingWatch watch = make();
  EXPECT_TRUE(watchSwitch(
      watch, "ATTR_X_ENABLED", true,
      [this](bool on) { seen_.add(on ? "on" : "off"); },
      [this](const std::string& line) { seen_.add("note: " + line); }));
  watch.start();
  store_.set("ATTR_X_ENABLED", "false");
  ASSERT_TRUE(seen_.waitFor(1));
  store_.set("ATTR_X_ENABLED", "maybe");
  ASSERT_TRUE(seen_.waitFor(2));
  store_.set("ATTR_X_ENABLED", "no");  // still off: nothing to apply
  ASSERT_TRUE(store_.waitForPolls(2));
  store_.set("ATTR_X_ENABLED", "");  // never set again: the default
  ASSERT_TRUE(seen_.waitFor(3));
  watch.stop();
  EXPECT_EQ(seen_.lines(),
            (std::vector<std::string>{
                "off",
                "note: ATTR_X_ENABLED=\"maybe\" is neither true nor false; "
                "it stays false",
                "on"}));

  // A switch that is off when it is first read.
  store_.set("ATTR_Y_ENABLED", "off");
  SettingWatch other = make();
  EXPECT_FALSE(watchSwitch(
      other, "ATTR_Y_ENABLED", true, [](bool) {}, nullptr));
}

}  // namespace
}  // namespace varn::sorvhost
