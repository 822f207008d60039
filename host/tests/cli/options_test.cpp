// The command line: options first, then command words.
#include "cli/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace varn::sorvhost {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// An empty error string stands for success, so the other tests look at it before they trust any
// option. Only the data directory has a default here; the web root, the library and the trace
// level test false when they are not given.
TEST(OptionsTest, DefaultsWithNoArguments) {
  const OptionsResult r = parseOptions({});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.dataDir, "sorv-data");
  EXPECT_FALSE(r.options.webRoot);
  EXPECT_FALSE(r.options.library);
  EXPECT_FALSE(r.options.traceLevel);
  EXPECT_FALSE(r.options.help);
  EXPECT_FALSE(r.options.version);
  EXPECT_TRUE(r.options.commandWords.empty());
}

// Reading stops at "get", so "x" and even "-3" come through as command words.
// RefusesWhatItCannotUse holds the other half of the rule: after a command, "-q" or "--data" is
// refused, not passed on.
TEST(OptionsTest, TakesEveryFormAndStopsAtTheFirstCommandWord) {
  // The lists are spelled differently but must give one result. In the second, "-ww" is the option
  // -w with the value "w" attached. In the third, "-t3" gives way to "-t2" and "first" to "d".
  const std::vector<std::string> forms[] = {
      {"--data", "d", "--web-root=w", "--library", "l.so", "--trace=2", "get",
       "x", "-3"},
      {"-d", "d", "-ww", "-l", "l.so", "-t", "2", "get", "x", "-3"},
      // The last of a repeated option counts.
      {"-d", "first", "--data=d", "-w", "w", "-l", "l.so", "-t3", "-t2", "get",
       "x", "-3"},
  };
  for (const auto& args : forms) {
    const OptionsResult r = parseOptions(args);
    // ASSERT leaves the test at the first list that does not parse, since the options compared
    // below would mean nothing then.
    ASSERT_EQ(r.error, "") << args[0];
    EXPECT_EQ(r.options.dataDir, "d");
    EXPECT_EQ(r.options.webRoot, "w");
    EXPECT_EQ(r.options.library, "l.so");
    EXPECT_EQ(r.options.traceLevel, 2);
    EXPECT_THAT(r.options.commandWords, ElementsAre("get", "x", "-3"));
  }
}

// A script file stands in for command words: the list of words must stay empty, and giving both is
// refused in RefusesWhatItCannotUse.
TEST(OptionsTest, ScriptFileInBothForms) {
  // The outer vector is a temporary that the range-for keeps until the loop ends, so `args` may be
  // a reference into it.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-f", "s.txt"},
                                             {"-fs.txt"},
                                             {"--file", "s.txt"},
                                             {"--file=s.txt"}}) {
    const OptionsResult r = parseOptions(args);
    ASSERT_EQ(r.error, "") << args[0];
    EXPECT_EQ(r.options.scriptFile, "s.txt") << args[0];
    EXPECT_TRUE(r.options.commandWords.empty());
  }
  // A lone "-" is accepted as the value of -f although it begins like an option.
  EXPECT_EQ(parseOptions({"-f", "-"}).options.scriptFile, "-");
  EXPECT_FALSE(parseOptions({"get", "x"}).options.scriptFile);
}

// Each word sets its own flag and leaves the other alone, and neither needs a command after it.
// The short forms differ in case: "-h" but "-V".
TEST(OptionsTest, HelpAndVersionInBothForms) {
  for (const char* word : {"-h", "--help"}) {
    const OptionsResult r = parseOptions({word});
    ASSERT_EQ(r.error, "") << word;
    EXPECT_TRUE(r.options.help) << word;
    EXPECT_FALSE(r.options.version) << word;
  }
  for (const char* word : {"-V", "--version"}) {
    const OptionsResult r = parseOptions({word});
    ASSERT_EQ(r.error, "") << word;
    EXPECT_TRUE(r.options.version) << word;
    EXPECT_FALSE(r.options.help) << word;
  }
}

// The first "--" is dropped and everything behind it is passed on untouched. A second one is an
// ordinary word: "-d d -- -- x" leaves "--" and "x".
TEST(OptionsTest, DoubleDashEndsTheOptionsAndLetsOptionLikeWordsThrough) {
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] =
      {
          {{"--trace", "0", "--", "--help"}, {"--help"}},
          {{"--", "wsd", "set", "model", "-x", "--y"},
           {"wsd", "set", "model", "-x", "--y"}},
          {{"-d", "d", "--", "--", "x"}, {"--", "x"}},
      };
  for (const auto& [args, words] : cases) {
    const OptionsResult r = parseOptions(args);
    ASSERT_EQ(r.error, "") << args[0];
    // The first list has "--help" among its words, so this shows that it was not read as an option
    // as well.
    EXPECT_FALSE(r.options.help);
    EXPECT_THAT(r.options.commandWords, ElementsAreArray(words));
  }
}

// Messages name the long form even when the short one was typed: "-d" without a value reports
// --data. An unknown option is quoted as typed, but cut at "=": "--colour=red" reports "--colour".
// An empty value counts as missing, and the next word is not taken in its place, as "--data="
// before "get" shows.
TEST(OptionsTest, RefusesWhatItCannotUse) {
  // The second member is the whole message, not a part of it, so any change of wording in the
  // parser must be made here too. A null one marks a list that must parse.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--colour"}, "unknown option \"--colour\""},
      {{"--colour=red", "get", "x"}, "unknown option \"--colour\""},
      {{"-x"}, "unknown option \"-x\""},
      {{"/data", "x", "get"}, nullptr},  // a command word, refused later
      {{"--data"}, "option --data needs a value"},
      {{"-d"}, "option --data needs a value"},
      {{"--data="}, "option --data needs a value"},
      {{"--data=", "get", "x"}, "option --data needs a value"},
      {{"--library", ""}, "option --library needs a value"},
      {{"--trace", "4"}, "--trace takes a level from 0 to 3, not \"4\""},
      {{"--trace=-1"}, "--trace takes a level from 0 to 3, not \"-1\""},
      {{"-t", "12"}, "--trace takes a level from 0 to 3, not \"12\""},
      {{"--trace="}, "option --trace needs a value"},
      {{"--trace=", "get"}, "option --trace needs a value"},
      {{"-f"}, "option --file needs a value"},
      {{"--file="}, "option --file needs a value"},
      // A flag takes no value: "--quiet=no" is not "not quiet".
      {{"--quiet=no", "get", "x"}, "option --quiet takes no value"},
      {{"--quiet=1"}, "option --quiet takes no value"},
      {{"-d", "d", "--help=no"}, "option --help takes no value"},
      {{"--version=x"}, "option --version takes no value"},
      {{"-f", "s.txt", "get", "X"},
       "commands come either from --file or from the command line, not both"},
      // An option after a command is never taken for a key.
      {{"get", "X", "--data", "other"},
       "option \"--data\" after the command \"get\": options come before the "
       "commands (\"--\" before the commands passes such a word as it is)"},
      {{"-d", "d", "snmp", "alerts", ";", "get", "-q"},
       "option \"-q\" after the command \"snmp\": options come before the "
       "commands (\"--\" before the commands passes such a word as it is)"},
      {{"get", "X", "--trace=3"},
       "option \"--trace\" after the command \"get\": options come before the "
       "commands (\"--\" before the commands passes such a word as it is)"},
  };
  for (const auto& [args, error] : cases) {
    // Comparing a std::string with a null pointer is undefined, so null is turned into the empty
    // string, which is also what a successful parse reports.
    EXPECT_EQ(parseOptions(args).error, error ? error : "") << args[0];
  }
}

// "serve" takes its own options after its word; host options stay before.
TEST(OptionsTest, ServeTakesItsOwnOptionsAfterItsWord) {
  // The third list repeats options across their forms: "-p 1" is replaced by "--snmp-port=2161",
  // and the first "--ipp-port 1" by 9631. The last one counts, whichever spelling it has.
  const std::vector<std::string> forms[] = {
      {"-d", "d", "serve", "--snmp-port", "2161", "--snmp-address=::1",
       "--snmp-trap-receiver", "127.0.0.1:10162", "--ipp-port", "9631",
       "--ipp-address", "::1"},
      {"-d", "d", "serve", "-p2161", "-a", "::1", "-r127.0.0.1:10162",
       "--ipp-port=9631", "--ipp-address=::1"},
      {"-d", "d", "serve", "-p", "1", "--snmp-port=2161", "-a", "::1", "-r",
       "127.0.0.1:10162", "--ipp-port", "1", "--ipp-port", "9631",
       "--ipp-address", "::1"},
  };
  for (const auto& args : forms) {
    const OptionsResult r = parseOptions(args);
    // The first three words are the same in every list, so the fourth is the one that tells them
    // apart in a failure: "--snmp-port", "-p2161" or "-p".
    ASSERT_EQ(r.error, "") << args[3];
    EXPECT_TRUE(r.options.serve);
    EXPECT_EQ(r.options.dataDir, "d");
    EXPECT_EQ(r.options.serveOptions.snmpPort, 2161);
    EXPECT_EQ(r.options.serveOptions.snmpAddress, "::1");
    EXPECT_EQ(r.options.serveOptions.trapReceiver, "127.0.0.1:10162");
    EXPECT_EQ(r.options.serveOptions.ippPort, 9631);
    EXPECT_EQ(r.options.serveOptions.ippAddress, "::1");
    // "serve" is taken as a mode and is not left behind as a command word.
    EXPECT_TRUE(r.options.commandWords.empty());
  }
  // Without options both addresses are the loopback address, while the SNMP port, the IPP port and
  // the trap receiver stay unset.
  const OptionsResult plain = parseOptions({"serve"});
  ASSERT_EQ(plain.error, "");
  EXPECT_FALSE(plain.options.serveOptions.snmpPort);
  EXPECT_EQ(plain.options.serveOptions.snmpAddress, "127.0.0.1");
  EXPECT_FALSE(plain.options.serveOptions.trapReceiver);
  EXPECT_FALSE(plain.options.serveOptions.ippPort);
  EXPECT_EQ(plain.options.serveOptions.ippAddress, "127.0.0.1");
  // Zero is the lowest port accepted, so it must come through as a value and not be refused.
  EXPECT_EQ(
      parseOptions({"serve", "--ipp-port", "0"}).options.serveOptions.ippPort,
      0);
  EXPECT_EQ(
      parseOptions({"serve", "--snmp-port", "0"}).options.serveOptions.snmpPort,
      0);
  // Behind "serve" these flags land in serveOptions, apart from the host's own help and version
  // flags, which are read before the word.
  EXPECT_TRUE(parseOptions({"serve", "-h"}).options.serveOptions.help);
  EXPECT_TRUE(parseOptions({"serve", "-V"}).options.serveOptions.version);
  EXPECT_TRUE(
      parseOptions({"serve", "--version"}).options.serveOptions.version);
  EXPECT_FALSE(plain.options.serveOptions.logJson);
  EXPECT_TRUE(parseOptions({"serve", "--log-format", "json"})
                  .options.serveOptions.logJson);
  EXPECT_FALSE(parseOptions({"serve", "--log-format=text"})
                   .options.serveOptions.logJson);
  // After "--", "serve" is a command word like any other.
  EXPECT_FALSE(parseOptions({"--", "serve"}).options.serve);

  // These messages are matched as parts of the error, unlike the exact ones above. The ports lie
  // just outside the range on either side, -1 and 65536, or are no numbers. In "-p -1" the "-1" is
  // read as the port, not as another option. A receiver needs both an address and a port of digits
  // only: "host:16x" fails for its last character.
  const std::pair<std::vector<std::string>, const char*> bad[] = {
      {{"serve", "-p", "-1"}, "--snmp-port takes a port from 0 to 65535"},
      {{"serve", "-p", "65536"}, "--snmp-port takes a port from 0 to 65535"},
      {{"serve", "-p", "udp"}, "--snmp-port takes a port from 0 to 65535"},
      {{"serve", "--log-format", "xml"}, "--log-format takes text or json"},
      {{"serve", "--ipp-port", "-1"},
       "--ipp-port takes a port from 0 to 65535"},
      {{"serve", "--ipp-port", "65536"},
       "--ipp-port takes a port from 0 to 65535"},
      {{"serve", "--ipp-port", "tcp"},
       "--ipp-port takes a port from 0 to 65535"},
      {{"serve", "--ipp-address="}, "--ipp-address needs a value"},
      {{"serve", "-r", "host"}, "takes ADDRESS:PORT"},
      {{"serve", "-r", "host:"}, "takes ADDRESS:PORT"},
      {{"serve", "-r", ":162"}, "takes ADDRESS:PORT"},
      {{"serve", "-r", "host:16x"}, "takes ADDRESS:PORT"},
      {{"serve", "get", "x"}, "serve takes options only"},
  };
  for (const auto& [args, message] : bad) {
    const OptionsResult r = parseOptions(args);
    EXPECT_THAT(r.error, ::testing::HasSubstr(message)) << args.back();
  }
}

// Unlike the SNMP and IPP ports, the WSD HTTP port has a value even when it is not given: 5357.
TEST(OptionsTest, ServeTakesTheWsdPrintOptions) {
  const OptionsResult plain = parseOptions({"serve"});
  EXPECT_EQ(plain.options.serveOptions.wsdInterface, "127.0.0.1");
  EXPECT_EQ(plain.options.serveOptions.wsdHttpPort, 5357);
  // After "serve", -w names the WSD interface; before it, the same letter is the host's
  // --web-root. The second list also shows that "-weth1" replaces the earlier "lo".
  const std::vector<std::string> forms[] = {
      {"serve", "--wsd-interface", "eth1", "--wsd-http-port", "0"},
      {"serve", "-w", "lo", "-weth1", "--wsd-http-port=0"},
  };
  for (const auto& args : forms) {
    const OptionsResult r = parseOptions(args);
    ASSERT_EQ(r.error, "") << args[2];
    EXPECT_EQ(r.options.serveOptions.wsdInterface, "eth1");
    EXPECT_EQ(r.options.serveOptions.wsdHttpPort, 0);
  }
  // The first two messages leave out the option's name, so only the third pins it down for a bad
  // port.
  const std::pair<std::vector<std::string>, const char*> bad[] = {
      {{"serve", "--wsd-http-port", "-1"}, "takes a port from 0 to 65535"},
      {{"serve", "--wsd-http-port", "65536"}, "takes a port from 0 to 65535"},
      {{"serve", "--wsd-http-port", "http"},
       "--wsd-http-port takes a port from 0 to 65535"},
      {{"serve", "--wsd-interface="}, "--wsd-interface needs a value"},
  };
  for (const auto& [args, message] : bad) {
    const OptionsResult r = parseOptions(args);
    EXPECT_THAT(r.error, ::testing::HasSubstr(message)) << args.back();
  }
}

// The phrases hold the short form, the long form and the value name as the help prints them, so a
// change of spacing or order in an option's line fails here too.
TEST(OptionsTest, HelpNamesEveryOptionInBothFormsAndTheDefaults) {
  const std::string help = helpText();
  for (const char* word :
       {"-d, --data=DIR", "-w, --web-root=DIR", "-l, --library=FILE",
        "-t, --trace=LEVEL", "-f, --file=FILE", "-h, --help", "-V, --version",
        "sorv-data", "Exit status", "\"--\" ends them"}) {
    // find() gives npos when the phrase is absent; the message then names the missing one.
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace varn::sorvhost
