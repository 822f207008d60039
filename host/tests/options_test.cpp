// The command line: options first, then command words.
#include "options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace varn::sorvhost {
namespace {

using ::testing::ElementsAre;

TEST(OptionsTest, DefaultsWithNoArguments) {
  const OptionsResult r = parseOptions({});
  // An empty error is the sign of success. ASSERT ends the test here, so the options of a failed
  // parse are not checked.
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.dataDir, "sorv-data");
  EXPECT_FALSE(r.options.webRoot);
  EXPECT_FALSE(r.options.library);
  EXPECT_FALSE(r.options.traceLevel);
  EXPECT_TRUE(r.options.commandWords.empty());
}

TEST(OptionsTest, TakesBothFormsAndStopsAtTheFirstCommandWord) {
  // Both spellings, "--name value" and "--name=value", are mixed on purpose. The second --data
  // comes after "get", so it must stay a command word and leave dataDir at "d", not "x".
  const OptionsResult r =
      parseOptions({"--data", "d", "--web-root=w", "--library", "l.so",
                    "--trace=2", "get", "--data", "x"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.dataDir, "d");
  EXPECT_EQ(r.options.webRoot, "w");
  EXPECT_EQ(r.options.library, "l.so");
  EXPECT_EQ(r.options.traceLevel, 2);
  EXPECT_THAT(r.options.commandWords, ElementsAre("get", "--data", "x"));
}

TEST(OptionsTest, DoubleDashEndsTheOptions) {
  // The "--" itself is dropped: only "--help" reaches the command words, and the help flag stays
  // unset.
  const OptionsResult r = parseOptions({"--trace", "0", "--", "--help"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.traceLevel, 0);
  EXPECT_FALSE(r.options.help);
  EXPECT_THAT(r.options.commandWords, ElementsAre("--help"));
}

TEST(OptionsTest, RefusesWhatItCannotUse) {
  // Messages are compared whole. An empty value counts as missing for --data but as a bad level
  // for --trace, and "12" is refused although its first digit is in range.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--colour"}, "unknown option \"--colour\""},
      {{"--data"}, "option --data needs a value"},
      {{"--data="}, "option --data needs a value"},
      {{"--trace", "4"}, "--trace takes a level from 0 to 3, not \"4\""},
      {{"--trace=-1"}, "--trace takes a level from 0 to 3, not \"-1\""},
      {{"--trace", "12"}, "--trace takes a level from 0 to 3, not \"12\""},
      {{"--trace="}, "--trace takes a level from 0 to 3, not \"\""},
  };
  for (const auto& [args, error] : cases) {
    // The first argument labels a failure, so every case needs at least one.
    EXPECT_EQ(parseOptions(args).error, error) << args[0];
  }
}

TEST(OptionsTest, HelpNamesEveryOptionAndTheDefaults) {
  const std::string help = helpText();
  // "sorv-data" repeats the default checked in DefaultsWithNoArguments; change both together.
  for (const char* word :
       {"--data DIR", "--web-root DIR", "--library FILE", "--trace LEVEL",
        "--help", "--version", "sorv-data", "Exit status"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace varn::sorvhost
