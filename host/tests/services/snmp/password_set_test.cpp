// An SNMP SET of the passwords without Net-SNMP: the checks of a password,
// holding until COMMIT, one write for all, and what UNDO can say after it.
#include "services/snmp/password_set.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace varn::sorvhost::snmp {
namespace {

// The lengths sit on both sides of each limit: 7 and 8 octets, 255 and 256. Each row with a
// control character is long enough to pass the length check, so wrongValue can only come from its
// content.
TEST(CheckPasswordTest, EightTo255OctetsWithoutControlCharacters) {
  const struct {
    // A std::string, not a char pointer, so that the NUL row keeps all 10 octets; cut at the NUL
    // it would be 3 long and give wrongLength instead.
    std::string octets;
    SetStatus expected;
  } cases[] = {
      {"", SetStatus::wrongLength},
      {"seven77", SetStatus::wrongLength},
      {"eight888", SetStatus::ok},
      {std::string(255, 'x'), SetStatus::ok},
      {std::string(256, 'x'), SetStatus::wrongLength},
      {"with a space", SetStatus::ok},
      {"caf\xc3\xa9-au-lait", SetStatus::ok},  // UTF-8 counts in octets
      {std::string("nul\0inside", 10), SetStatus::wrongValue},
      {"tab\tinside", SetStatus::wrongValue},
      {"delete\x7finside", SetStatus::wrongValue},
      {"line-end\n", SetStatus::wrongValue},
  };
  for (const auto& c : cases) {
    // The message gives the size and not the octets, which keeps control characters out of the
    // test output. Two rows share size 10 and two share 13.
    EXPECT_EQ(checkPassword(c.octets), c.expected) << c.octets.size();
  }
}

// The last four rows each break several rules at once, and the expected status shows which check
// wins: wrongType beats wrongLength, and both wrongLength and wrongValue beat noCreation.
TEST(CheckPasswordTest, TheVarbindChecksComeInTheOrderOfRfc3416) {
  const std::string eight = "eight888";
  const std::string control = "tab\tinside";
  const struct {
    bool writable;
    bool octetString;
    std::string value;
    bool exists;
    SetStatus expected;
  } cases[] = {
      {true, true, eight, true, SetStatus::ok},
      {true, true, "seven77", true, SetStatus::wrongLength},
      {true, true, std::string(256, 'x'), true, SetStatus::wrongLength},
      {true, true, control, true, SetStatus::wrongValue},
      {true, false, eight, true, SetStatus::wrongType},
      {true, true, eight, false, SetStatus::noCreation},
      // An earlier check wins over every later one.
      {false, false, "abc", false, SetStatus::notWritable},
      {true, false, "abc", false, SetStatus::wrongType},
      {true, true, "abc", false, SetStatus::wrongLength},
      {true, true, control, false, SetStatus::wrongValue},
  };
  for (const auto& c : cases) {
    // The fields print run together, flags as 0 or 1: the row that breaks every check reads 0030,
    // with 3 the size of "abc".
    EXPECT_EQ(
        checkPasswordVarbind(c.writable, c.octetString, c.value, c.exists),
        c.expected)
        << c.writable << c.octetString << c.value.size() << c.exists;
  }
}

// A store of password keys that takes the first `takes` passwords of a
// write (or raises on the read back), recording each write.
struct FakeStore {
  // The default is above the size of any write here, so a store left alone takes everything.
  std::size_t takes = 100;
  bool readFails = false;
  std::vector<std::vector<std::string> > writes;  // keys of each write

  // The function returned holds a pointer to this store, so the store must outlive the
  // PasswordSet; each test declares it first. A write is recorded before it can raise, so a failed
  // one is still counted.
  PasswordAccess access() {
    return {[this](const std::vector<PasswordAssignment>& passwords) {
      std::vector<std::string> keys;
      for (const PasswordAssignment& p : passwords) keys.push_back(p.key);
      writes.push_back(keys);
      if (readFails) throw std::runtime_error("read back failed");
      return std::min(takes, passwords.size());
    }};
  }
};

// The order matters: a store with takes = 1 stores only the admin password, and hold() reports an
// index into this list.
const std::vector<std::pair<std::string, std::string> > kBoth = {
    {"ATTR_SNMP_ADMIN_PASSWORD", "pancakes-9"},
    {"ATTR_SNMP_CUSTOMER_PASSWORD", "waffles-42"}};

TEST(PasswordSetTest, HoldsUntilCommitThenWritesAllInOneCall) {
  FakeStore store;
  PasswordSet set(store.access());
  std::size_t failed = 9;
  ASSERT_EQ(set.hold(kBoth, failed), SetStatus::ok);
  EXPECT_TRUE(store.writes.empty());  // nothing written in ACTION
  EXPECT_EQ(set.commit(), SetStatus::ok);
  ASSERT_EQ(store.writes.size(), 1u);
  EXPECT_EQ(store.writes[0],
            (std::vector<std::string>{"ATTR_SNMP_ADMIN_PASSWORD",
                                      "ATTR_SNMP_CUSTOMER_PASSWORD"}));
  set.clear();
  // A request that held nothing writes nothing.
  EXPECT_EQ(set.commit(), SetStatus::ok);
  EXPECT_EQ(store.writes.size(), 1u);
}

// The first password is good, yet the short second one keeps both from being held, so the later
// commit is ok without a write.
TEST(PasswordSetTest, ARefusedPasswordIsNamedAndNothingIsHeld) {
  FakeStore store;
  PasswordSet set(store.access());
  std::size_t failed = 0;
  auto values = kBoth;
  values[1].second = "short";
  EXPECT_EQ(set.hold(values, failed), SetStatus::wrongLength);
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(set.commit(), SetStatus::ok);
  EXPECT_TRUE(store.writes.empty());
}

// Undo fails as soon as the write reported even one password stored. When the write raises, no
// count comes back, and undo answers ok as for none stored.
TEST(PasswordSetTest, AFailedCommitSaysWhetherUndoCanPutItBack) {
  const struct {
    const char* what;
    std::size_t takes;
    bool readFails;
    SetStatus commit;
    SetStatus undo;
  } cases[] = {
      {"all stored", 2, false, SetStatus::ok, SetStatus::undoFailed},
      {"one of two stored", 1, false, SetStatus::commitFailed,
       SetStatus::undoFailed},
      {"none stored", 0, false, SetStatus::commitFailed, SetStatus::ok},
      {"the read back failed", 2, true, SetStatus::commitFailed, SetStatus::ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeStore store;
    store.takes = c.takes;
    store.readFails = c.readFails;
    PasswordSet set(store.access());
    std::size_t failed = 0;
    ASSERT_EQ(set.hold(kBoth, failed), SetStatus::ok);
    EXPECT_EQ(set.commit(), c.commit);
    EXPECT_EQ(set.undo(), c.undo);
    // After the undo the request is forgotten.
    EXPECT_EQ(set.undo(), SetStatus::ok);
  }
}

TEST(PasswordSetTest, AnUndoBeforeCommitHasNothingToPutBack) {
  FakeStore store;
  PasswordSet set(store.access());
  std::size_t failed = 0;
  ASSERT_EQ(set.hold(kBoth, failed), SetStatus::ok);
  EXPECT_EQ(set.undo(), SetStatus::ok);
  EXPECT_EQ(set.commit(), SetStatus::ok);  // undone: nothing left to write
  // The ok from commit() would look the same after a real write; only the empty record shows that
  // undo() dropped the held passwords.
  EXPECT_TRUE(store.writes.empty());
}

}  // namespace
}  // namespace varn::sorvhost::snmp
