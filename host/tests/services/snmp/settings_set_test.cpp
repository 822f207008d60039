// An SNMP SET of settings without Net-SNMP: RFC 3416's order of checks,
// one write for all, and the undo of a failed or abandoned write.
#include "services/snmp/settings_set.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "velk/velk.h"

namespace varn::sorvhost::snmp {
namespace {

TEST(CheckSettingTest, TheChecksComeInTheOrderOfRfc3416) {
  const std::string longest(255, 'a');
  const std::string tooLong(256, 'a');
  const struct {
    bool writable;
    bool octetString;
    std::string value;
    bool exists;
    SetStatus expected;
  } cases[] = {
      {true, true, "", true, SetStatus::ok},
      {true, true, longest, true, SetStatus::ok},
      {true, true, tooLong, true, SetStatus::wrongLength},
      {true, false, "desk", true, SetStatus::wrongType},
      {true, true, "desk", false, SetStatus::noCreation},
      // Text of any language is taken; what no client can show is not.
      {true, true, "Salle d\xc3\xa9ta 3, \xe5\x8d\xb0\xe5\x88\xb7", true,
       SetStatus::ok},
      {true, true, "\xf0\x9f\x96\xa8 room", true, SetStatus::ok},
      // The edges: the last code point, the first after C1, the last of C1
      // and the first, the first after the surrogates, the last before.
      {true, true, "\xf4\x8f\xbf\xbf", true, SetStatus::ok},
      {true, true, "\xc2\xa0", true, SetStatus::ok},
      {true, true, "\xc2\x9f", true, SetStatus::wrongValue},
      {true, true, "\xc2\x80", true, SetStatus::wrongValue},
      {true, true, "\xee\x80\x80", true, SetStatus::ok},
      {true, true, "\xed\x9f\xbf", true, SetStatus::ok},
      {true, true, "\xed\xbf\xbf", true, SetStatus::wrongValue},
      {true, true, "\x7e \x20", true, SetStatus::ok},
      {true, true, "\x1f", true, SetStatus::wrongValue},
      {true, true, "\xe0\xa0\x80", true, SetStatus::ok},
      {true, true, "\xf0\x90\x80\x80", true, SetStatus::ok},
      {true, true, "\xf0\x8f\xbf\xbf", true, SetStatus::wrongValue},
      {true, true, std::string("a\0b", 3), true, SetStatus::wrongValue},
      {true, true, "line\nbreak", true, SetStatus::wrongValue},
      {true, true, "tab\there", true, SetStatus::wrongValue},
      {true, true, "del\x7f", true, SetStatus::wrongValue},
      {true, true, "c1 \xc2\x85", true, SetStatus::wrongValue},
      {true, true, "c1 \xc2\x9b", true, SetStatus::wrongValue},
      {true, true, "latin-1 \xe9", true, SetStatus::wrongValue},
      {true, true, "cut \xe5\x8d", true, SetStatus::wrongValue},
      {true, true, "overlong \xc0\xaf", true, SetStatus::wrongValue},
      {true, true, "overlong \xe0\x80\xaf", true, SetStatus::wrongValue},
      {true, true, "surrogate \xed\xa0\x80", true, SetStatus::wrongValue},
      {true, true, "above \xf4\x90\x80\x80", true, SetStatus::wrongValue},
      {true, true, "lone \x80", true, SetStatus::wrongValue},
      {true, true, "five \xf8\x88\x80\x80\x80", true, SetStatus::wrongValue},
      // An earlier check wins over every later one.
      {false, false, tooLong, false, SetStatus::notWritable},
      {true, false, tooLong, false, SetStatus::wrongType},
      {true, true, tooLong + "\n", false, SetStatus::wrongLength},
      {true, true, "\n", false, SetStatus::wrongValue},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkSetting(c.writable, c.octetString, c.value, c.exists),
              c.expected)
        << c.writable << c.octetString << c.value << c.exists;
  }
}

// The settings, and a refusal of the N-th item written (1-based, 0: none)
// after the items before it were written, as the system's settings server
// does when the store raises.
class FakeSettings {
 public:
  SettingAccess access() {
    return {[this](const std::string& name) {
              if (readFails) throw std::runtime_error("cannot read");
              return values[name];
            },
            [this](const std::vector<Assignment>& items) {
              ++writes;
              for (std::size_t i = 0; i < items.size(); ++i) {
                if (refuseItem == i + 1) {
                  refuseItem = 0;
                  throw std::runtime_error("refused");
                }
                values[items[i].first] = items[i].second;
              }
            }};
  }
  std::map<std::string, std::string> values = {
      {"sysContact", "desk"}, {"sysName", "printer"}, {"sysLocation", ""}};
  std::size_t refuseItem = 0;
  bool readFails = false;
  int writes = 0;
};

TEST(SettingsSetTest, AllValuesAreWrittenInOneWrite) {
  FakeSettings settings;
  SettingsSet set(settings.access());
  std::size_t failed = 99;
  EXPECT_EQ(
      set.apply({{"sysContact", "Front desk"}, {"sysName", "p-2"}}, failed),
      SetStatus::ok);
  EXPECT_EQ(settings.writes, 1);
  EXPECT_EQ(settings.values["sysContact"], "Front desk");
  EXPECT_EQ(settings.values["sysName"], "p-2");
  set.clear();
  // Nothing to undo once the request is over.
  EXPECT_EQ(set.undo(), SetStatus::ok);
  EXPECT_EQ(settings.writes, 1);
}

TEST(SettingsSetTest, ARefusedWriteIsCommitFailedAtItsIndexAndIsUndone) {
  FakeSettings settings;
  settings.refuseItem = 3;  // the first two are written, then the refusal
  SettingsSet set(settings.access());
  std::size_t failed = 99;
  EXPECT_EQ(
      set.apply({{"sysContact", "A"}, {"sysName", "B"}, {"sysLocation", "C"}},
                failed),
      SetStatus::commitFailed);
  EXPECT_EQ(failed, 2u);
  EXPECT_EQ(settings.values["sysContact"], "A");
  EXPECT_EQ(set.undo(), SetStatus::ok);
  EXPECT_EQ(settings.values,
            (std::map<std::string, std::string>{{"sysContact", "desk"},
                                                {"sysName", "printer"},
                                                {"sysLocation", ""}}));
  EXPECT_EQ(settings.writes, 2);  // the SET's write and the undo's
}

TEST(SettingsSetTest, UndoKeepsWhatAnotherWriterGaveASettingSince) {
  FakeSettings settings;
  SettingsSet set(settings.access());
  std::size_t failed = 0;
  ASSERT_EQ(set.apply({{"sysContact", "A"}, {"sysName", "B"}}, failed),
            SetStatus::ok);
  settings.values["sysName"] = "set elsewhere";
  // Another part of the request failed: Net-SNMP undoes this one.
  EXPECT_EQ(set.undo(), SetStatus::ok);
  EXPECT_EQ(settings.values["sysContact"], "desk");
  EXPECT_EQ(settings.values["sysName"], "set elsewhere");
}

TEST(SettingsSetTest, ReadsThatFailMakeCommitFailedWithNothingWritten) {
  FakeSettings settings;
  settings.readFails = true;
  SettingsSet set(settings.access());
  std::size_t failed = 99;
  EXPECT_EQ(set.apply({{"sysContact", "A"}}, failed), SetStatus::commitFailed);
  EXPECT_EQ(failed, 0u);
  EXPECT_EQ(settings.writes, 0);
  EXPECT_EQ(set.undo(), SetStatus::ok);
}

TEST(SettingsSetTest, AnUndoThatFailsIsUndoFailed) {
  FakeSettings settings;
  settings.refuseItem = 2;
  SettingsSet set(settings.access());
  std::size_t failed = 0;
  ASSERT_EQ(set.apply({{"sysContact", "A"}, {"sysName", "B"}}, failed),
            SetStatus::commitFailed);
  EXPECT_EQ(failed, 1u);
  settings.readFails = true;
  EXPECT_EQ(set.undo(), SetStatus::undoFailed);
}

// Through the store itself: the settings server writes item by item, and
// refuses the second after it wrote the first. The SET is one group of the
// store's writes, so the first is never stored; the undo has nothing to
// put back.
TEST(SettingsSetTest, ARefusedWriteLeavesNothingOfTheSetInTheStore) {
  velk::useMemory();
  velk::write("sysContact", "desk");
  velk::write("sysName", "printer");
  int refuseAt = 2;
  SettingsSet set({[](const std::string& name) { return velk::read(name); },
                   [&](const std::vector<Assignment>& items) {
                     for (std::size_t i = 0; i < items.size(); ++i) {
                       if (static_cast<int>(i) + 1 == refuseAt) {
                         throw std::runtime_error("refused");
                       }
                       velk::write(items[i].first, items[i].second);
                       // The SET's own reads see what it wrote.
                       EXPECT_EQ(velk::read(items[i].first), items[i].second);
                     }
                   }});
  std::size_t failed = 99;
  EXPECT_EQ(
      set.apply({{"sysContact", "Front desk"}, {"sysName", "p-2"}}, failed),
      SetStatus::commitFailed);
  EXPECT_EQ(set.error(), "refused");
  EXPECT_EQ(failed, 0u);
  EXPECT_EQ(velk::read("sysContact"), "desk");
  EXPECT_EQ(velk::read("sysName"), "printer");
  EXPECT_EQ(set.undo(), SetStatus::ok);
  EXPECT_EQ(velk::read("sysContact"), "desk");
  // Taken whole when nothing refuses.
  refuseAt = 0;
  EXPECT_EQ(
      set.apply({{"sysContact", "Front desk"}, {"sysName", "p-2"}}, failed),
      SetStatus::ok);
  EXPECT_EQ(velk::read("sysContact"), "Front desk");
  EXPECT_EQ(velk::read("sysName"), "p-2");
  velk::useMemory();
}

}  // namespace
}  // namespace varn::sorvhost::snmp
