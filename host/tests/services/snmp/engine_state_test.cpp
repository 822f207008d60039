// The engine state's text: what the agent writes reads back the same, and
// every other text is refused with its line; and what an older serve left
// in Net-SNMP's persistent file gives only the engine ID and boots.
#include "services/snmp/engine_state.h"

#include <gtest/gtest.h>

namespace varn::sorvhost::snmp {
namespace {

TEST(EngineStateTest, WhatIsWrittenReadsBack) {
  EngineState state;
  // Seven octets, within the 5 to 32 the parser accepts, and paired below with the highest boot
  // count it allows.
  state.id = {0x80, 0x00, 0x1f, 0x88, 0x80, 0xaa, 0x01};
  state.boots = kMaxBoots;
  EngineState read;
  EXPECT_EQ(parseEngineState(formatEngineState(state), read), std::nullopt);
  EXPECT_EQ(read.id, state.id);
  EXPECT_EQ(read.boots, kMaxBoots);
  // Two lowercase digits for each octet, zeros kept and no 0x in front: 0x00 gives "00" and 0x01
  // gives "01".
  EXPECT_EQ(engineIdHex(read.id), "80001f8880aa01");
}

// Each error opens with the number of the line at fault. Text that ends too early is reported on
// the line after its last: 1 for empty text, 2 after a single line.
TEST(EngineStateTest, AnythingElseIsRefusedWithItsLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "1: the file ends without the engine ID"},
      {"engineID 80001f8880\n", "2: the file ends without the boot count"},
      {"boots 3\n", "2: the file ends without the engine ID"},
      {"engineID 80001f88\nboots 3\n",
       "1: the engine ID is not 5 to 32 octets in hex"},
      {"engineID 80001f888g\nboots 3\n",
       "1: the engine ID is not 5 to 32 octets in hex"},
      {"engineID 80001f8880\nboots 0\n",
       "2: the boot count is not a number from 1 to 2147483647"},
      {"engineID 80001f8880\nboots 2147483648\n",
       "2: the boot count is not a number from 1 to 2147483647"},
      {"engineID 80001f8880\nboots -1\n",
       "2: the boot count is not a number from 1 to 2147483647"},
      {"engineID 80001f8880\nboots 1\nboots 2\n", "3: a second boots line"},
      {"engineID 80001f8880\nboots 1\nrouser intruder\n",
       "3: a line the agent does not write"},
  };
  for (const auto& c : cases) {
    EngineState state;
    const auto error = parseEngineState(c.text, state);
    // Must be an ASSERT, since the next line dereferences the error.
    ASSERT_TRUE(error.has_value()) << c.text;
    EXPECT_EQ(*error, c.error) << c.text;
  }
}

TEST(EngineStateTest, TheOldPersistentFileGivesOnlyTheEngine) {
  EngineState state;
  // Starts at a value no count can have, so the 2 expected below has to come from the call.
  int ignored = -1;
  EXPECT_TRUE(parseLegacyEngineState(
      "#\n# net-snmp (or ucd-snmp) persistent data file.\nengineBoots 41\n"
      "oldEngineID 0x80001f8880aabbcc\nusmUser 1 3 0x80 0x61 ...\n"
      "createUser intruder MD5 x\n\n",
      state, ignored));
  EXPECT_EQ(engineIdHex(state.id), "80001f8880aabbcc");
  EXPECT_EQ(state.boots, 41);
  // The usmUser and createUser lines. The # lines and the blank one are not counted.
  EXPECT_EQ(ignored, 2);
  // A boot count alone is not enough without an engine ID. Only the result is checked here, as
  // state still holds what the first call read.
  EXPECT_FALSE(parseLegacyEngineState("engineBoots 3\n", state, ignored));
}

}  // namespace
}  // namespace varn::sorvhost::snmp
