// The Printer MIB's (RFC 3805) codes that the SNMP agent serves in
// prtAlertTable for the alert list's training levels and groups, written out
// here from the MIB's enumerations, apart from the agent's own table.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "services/snmp/snmp_agent.h"

namespace varn::sorvhost {
namespace {

using Codes = std::vector<std::pair<std::string, int>>;

// PrtAlertTrainingLevelTC, and the list's "none" for no intervention.
const Codes kTrainingLevels = {{"other", 1},
                               {"unknown", 2},
                               {"untrained", 3},
                               {"trained", 4},
                               {"fieldService", 5},
                               {"management", 6},
                               {"noInterventionRequired", 7},
                               {"none", 7}};

// PrtAlertGroupTC.
const Codes kGroups = {{"other", 1},
                       {"unknown", 2},
                       {"hostResourcesMIBStorageTable", 3},
                       {"hostResourcesMIBDeviceTable", 4},
                       {"generalPrinter", 5},
                       {"cover", 6},
                       {"localization", 7},
                       {"input", 8},
                       {"output", 9},
                       {"marker", 10},
                       {"markerSupplies", 11},
                       {"markerColorant", 12},
                       {"mediaPath", 13},
                       {"channel", 14},
                       {"interpreter", 15},
                       {"consoleDisplayBuffer", 16},
                       {"consoleLights", 17},
                       {"alert", 18},
                       {"finDevice", 30},
                       {"finSupply", 31},
                       {"finSupplyMediaInput", 32},
                       {"finAttribute", 33}};

// Both tables are walked in full, so a wrong code fails with the name that got it. Two names may
// share a code ("noInterventionRequired" and "none" both expect 7), and the group codes jump from
// 18 to 30, so a code can't be taken from a name's place in the list.
TEST(SnmpAlertCodesTest, EveryNameOfTheMibGivesItsCode) {
  for (const auto& [name, code] : kTrainingLevels) {
    EXPECT_EQ(prtTrainingLevelCode(name), code) << name;
  }
  for (const auto& [name, code] : kGroups) {
    EXPECT_EQ(prtGroupCode(name), code) << name;
  }
}

// Letter case, spaces and hyphens must not matter: "Field-Service" and "field service" both have
// to reach fieldService, 5. A name that matches nothing, the empty one included, expects 1 (other)
// and not 2 (unknown).
TEST(SnmpAlertCodesTest, WordsAsTheListWritesThemAndUnknownNames) {
  // "trainee" shares its first six letters with "trained" and still expects 1, so a match on
  // leading letters would fail here.
  const std::pair<const char*, int> levels[] = {
      {"field service", 5}, {"Field-Service", 5},
      {"FIELDSERVICE", 5},  {"no intervention required", 7},
      {"trainee", 1},       {"", 1}};
  for (const auto& [name, code] : levels) {
    EXPECT_EQ(prtTrainingLevelCode(name), code) << name;
  }
  const std::pair<const char*, int> groups[] = {
      {"media path", 13},     {"Media-Path", 13},
      {"general printer", 5}, {"marker supplies", 11},
      {"Input", 8},           {"tray", 1},
      {"something new", 1},   {"", 1}};
  for (const auto& [name, code] : groups) {
    EXPECT_EQ(prtGroupCode(name), code) << name;
  }
}

// The limit counts octets, yet the cut must fall between characters, so the result may be shorter
// than 255. After 253 letters the euro sign would fill octets 254 to 256, so 253 are served; after
// 252 it ends exactly at 255 and only the "z" goes.
TEST(PrtAlertDescriptionTest, AtMost255OctetsCutBetweenCharacters) {
  // Joined to the letters with + below, because a hex escape in a literal would take a following
  // "a" as one more digit.
  const std::string euro = "\xE2\x82\xAC";  // three octets
  const struct {
    std::string description;
    std::string served;
  } cases[] = {
      {"", ""},
      {std::string(255, 'a'), std::string(255, 'a')},
      {std::string(256, 'a'), std::string(255, 'a')},
      {std::string(1000, 'b'), std::string(255, 'b')},
      // A character across the 255th octet is left out whole.
      {std::string(254, 'a') + euro, std::string(254, 'a')},
      {std::string(252, 'a') + euro + "z", std::string(252, 'a') + euro},
      {std::string(253, 'a') + euro + "z", std::string(253, 'a')},
  };
  for (const auto& c : cases) {
    const std::string served = prtAlertDescription(c.description);
    EXPECT_EQ(served, c.served) << c.description.size();
    // Holds the limit by itself, whatever the table expects.
    EXPECT_LE(served.size(), 255u);
  }
}

}  // namespace
}  // namespace varn::sorvhost
