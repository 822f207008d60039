// The back ends' seed file: the defaults, what a user may write, and the
// errors that name the line.
#include "data/seed.h"

#include <gtest/gtest.h>

#include <string>

namespace varn::sorvhost {
namespace {

// A new printer reports no faults; the commented example lines are good
// alert lines.
TEST(SeedTest, DefaultTextGivesNoAlertsAChannelCountAndExampleAlerts) {
  const SeedResult result = parseSeed(defaultSeedText());
  ASSERT_FALSE(result.error) << *result.error;
  EXPECT_EQ(result.seed.channels, 2);
  EXPECT_EQ(result.seed.snmpPort, 1161);
  EXPECT_EQ(result.seed.ippPort, 8631);
  EXPECT_TRUE(result.seed.alerts.empty());
  EXPECT_EQ(result.seed.pavlixFormatIfSet, "Pavlix (accounting on): %s");
  EXPECT_TRUE(result.seed.pavlixFirstFlag);
  EXPECT_FALSE(result.seed.pavlixSecondFlag);

  const auto examples = exampleAlerts();
  ASSERT_EQ(examples.size(), 2u);
  const auto& fuser = examples[1];
  EXPECT_EQ(fuser.alertCode, "30107");
  EXPECT_TRUE(fuser.severityLevelCritical);
  EXPECT_EQ(fuser.trainingLevel, "field service");
  EXPECT_EQ(fuser.group, "marker");
  EXPECT_EQ(fuser.description, "Fuser unit failure");
  EXPECT_FALSE(examples[0].severityLevelCritical);
}

TEST(SeedTest, ReadsEachNameAndKeepsAlertsInOrder) {
  EXPECT_EQ(parseSeed("ipp.port = 9631\n").seed.ippPort, 9631);
  const SeedResult result = parseSeed(
      "  # comment\n"
      "channels=7\r\n"
      "alert = B | normal | | g |  text with | no more  \n");
  // Five fields exactly: the description may not hold a bar.
  ASSERT_TRUE(result.error);
  EXPECT_EQ(*result.error,
            "line 3: alert takes CODE | critical or normal | TRAINING | "
            "GROUP | DESCRIPTION");

  // Alert B comes before A and must stay first, so alerts keep the file's order and are not sorted
  // by code. An empty training field and an empty argument are valid values. Blanks after a
  // description are cut, and several blanks may part the two flags.
  const SeedResult good = parseSeed(
      "channels=7\n"
      "alert = B | normal | | g | second\n"
      "alert=A|critical|x|y|first  \n"
      "pavlix.format.clear = [%s]\n"
      "pavlix.format.set = {%s}\n"
      "pavlix.argument =\n"
      "pavlix.flags = off   on\n");
  ASSERT_FALSE(good.error) << *good.error;
  EXPECT_EQ(good.seed.channels, 7);
  ASSERT_EQ(good.seed.alerts.size(), 2u);
  EXPECT_EQ(good.seed.alerts[0].alertCode, "B");
  EXPECT_EQ(good.seed.alerts[0].trainingLevel, "");
  EXPECT_EQ(good.seed.alerts[1].alertCode, "A");
  EXPECT_EQ(good.seed.alerts[1].description, "first");
  EXPECT_EQ(good.seed.pavlixFormatIfClear, "[%s]");
  EXPECT_EQ(good.seed.pavlixFormatIfSet, "{%s}");
  EXPECT_EQ(good.seed.pavlixArgument, "");
  EXPECT_FALSE(good.seed.pavlixFirstFlag);
  EXPECT_TRUE(good.seed.pavlixSecondFlag);
}

TEST(SeedTest, WhatIsLeftOutKeepsTheBackEndsDefaults) {
  const SeedResult result = parseSeed("channels = 1\n");
  ASSERT_FALSE(result.error);
  // A seed text without alerts gives none; the three built-in ones come only with the default
  // text.
  EXPECT_TRUE(result.seed.alerts.empty());
  // The expected defaults are read from a fresh back end and not written out, so the test still
  // holds if those defaults change.
  com_varn::si::hadrix::util::PavlixBackend defaults;
  EXPECT_EQ(result.seed.pavlixFormatIfClear,
            defaults.getFormatIfFirstFlagClear());
  EXPECT_EQ(result.seed.pavlixArgument, defaults.getFormatArgument());
  EXPECT_EQ(result.seed.pavlixFirstFlag, defaults.isFirstFlagSet());
}

TEST(SeedTest, BadLinesNameTheirLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"\nchannels = -1", "line 2: channels takes a count from 0 up"},
      {"channels = 2x", "line 1: channels takes a count from 0 up"},
      {"channels = 99999999999", "line 1: channels takes a count from 0 up"},
      {"channels", "line 1: expected NAME = VALUE"},
      {"colour = red", "line 1: unknown name \"colour\""},
      {"snmp.port = 0", "line 1: snmp.port takes a port from 1 to 65535"},
      {"snmp.port = 65536", "line 1: snmp.port takes a port from 1 to 65535"},
      {"snmp.port = udp", "line 1: snmp.port takes a port from 1 to 65535"},
      {"ipp.port = 0", "line 1: ipp.port takes a port from 1 to 65535"},
      {"ipp.port = 65536", "line 1: ipp.port takes a port from 1 to 65535"},
      {"ipp.port = ipp", "line 1: ipp.port takes a port from 1 to 65535"},
      {"alert = 1 | major | a | b | c",
       "line 1: an alert's severity is critical or normal, not \"major\""},
      {"pavlix.flags = on",
       "line 1: pavlix.flags takes two words, each on or off"},
      {"pavlix.flags = on yes",
       "line 1: pavlix.flags takes two words, each on or off"},
  };
  for (const auto& [text, message] : cases) {
    const SeedResult result = parseSeed(text);
    ASSERT_TRUE(result.error) << text;
    EXPECT_EQ(*result.error, message);
  }
}

TEST(SeedTest, ApplyHandsTheStateToTheBackEnds) {
  // The back ends are held by shared pointers, so what applySeed changes can be read back through
  // this same object.
  com_varn::si::hadrix::util::Backends backends{
      std::make_shared<com_varn::si::hadrix::util::SnmpBackend>(),
      std::make_shared<com_varn::si::hadrix::util::IppBackend>(),
      std::make_shared<com_varn::si::hadrix::util::PavlixBackend>(),
      std::make_shared<com_varn::si::hadrix::util::WsdPrintBackend>()};
  const SeedResult result = parseSeed(
      "channels = 5\nsnmp.port = 2161\nalert = C | critical | t | g | d\n"
      "pavlix.format.clear = c %s\npavlix.format.set = s %s\n"
      "pavlix.argument = arg\npavlix.flags = on on\n");
  ASSERT_FALSE(result.error);
  applySeed(result.seed, backends);
  EXPECT_EQ(backends.snmp->getNumberOfChannelOnLine(), 5);
  EXPECT_EQ(backends.snmp->port(), 2161);
  const auto entries = backends.snmp->getAlertEntries();
  // Exactly one entry is expected, the one from the seed, so the checks on entries[0] cannot be
  // met by some other alert.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]->getAlertCode(), "C");
  EXPECT_TRUE(entries[0]->isSeverityLevelCritical());
  EXPECT_EQ(backends.pavlix->getFormatIfFirstFlagClear(), "c %s");
  EXPECT_EQ(backends.pavlix->getFormatIfFirstFlagSet(), "s %s");
  EXPECT_EQ(backends.pavlix->getFormatArgument(), "arg");
  EXPECT_TRUE(backends.pavlix->isFirstFlagSet());
  EXPECT_TRUE(backends.pavlix->isSecondFlagSet());
}

}  // namespace
}  // namespace varn::sorvhost
