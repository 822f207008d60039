// The built host run as a separate process on scripts, against the built
// server library: what it prints, its exit status, and the files it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host_folder_test.h"
#include "password/password.h"
#include "process.h"

namespace varn::sorvhost::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "maplesyrup";
constexpr const char* kPasswordBase64 = "bWFwbGVzeXJ1cA==";

#if defined(_WIN32)
constexpr const char* kNoLibrary = "no-such-library.dll";
// A macro and not a constant, because the preprocessor must place it between string literals: the
// expected message of the PasswordWithNoTerminal case is joined from its neighbours at compile
// time.
#define kTerminalWord "console"
#else
constexpr const char* kNoLibrary = "no-such-library.so";
#define kTerminalWord "terminal"
#endif

// Derives the stored form of a password with the library's own function, so the tests look for the
// key that the host should have written. An MD5 digest is 16 bytes, which makes 32 hex digits, and
// the 33rd character holds the closing NUL that the returned string ends at.
std::string hmacKey(const char* password) {
  std::array<char, 33> key{};
  EXPECT_EQ(Password_to_HmacMd5Str(password, key.data(), key.size()), 0);
  return key.data();
}

// True when `err` holds nothing but the notes on what the host created.
bool onlyNotes(const std::string& err) {
  // Empty text gives no line to look at and so counts as notes only; an empty line among others
  // does not, since it starts with neither prefix.
  std::istringstream lines(err);
  std::string line;
  while (std::getline(lines, line)) {
    // rfind with position 0 can match only at the start, so this asks whether the line begins with
    // the prefix without searching the rest of it.
    if (line.rfind("sorv-host: created ", 0) != 0 &&
        line.rfind("sorv-host: wrote ", 0) != 0) {
      return false;
    }
  }
  return true;
}

// Each test works in a folder of its own with the data folder "data" in it.
class HostTest : public HostFolderTest {
 protected:
  HostTest() : HostFolderTest("host-e2e") {}
};

// Two processes on one data folder: the first stores through a script on standard input, the
// second reads through command words. What the second prints can only have come from the files,
// which are then searched for the password itself.
TEST_F(HostTest, SettingsAndPasswordPersistAsTheKeyOnly) {
  const ProcessResult first =
      host({},
           "# store a plain setting and an SNMP password\n"
           "register e2e\n"
           "set ATTR_SNMP_SYS_CONTACT=\"Front desk\"\n"
           "set ATTR_SNMP_CUSTOMER_PASSWORD=maplesyrup\n");
  ASSERT_EQ(first.exitCode, 0) << first.err;
  // The password is answered with "(stored)" where the plain setting shows its value. The comment
  // line of the script prints nothing.
  EXPECT_EQ(first.out,
            "registered client e2e\n"
            "ATTR_SNMP_SYS_CONTACT=Front desk\n"
            "ATTR_SNMP_CUSTOMER_PASSWORD=(stored)\n");
#if !defined(_WIN32)
  // Compared whole, so the first run must give exactly these notes in this order, and a warning or
  // a leaked value between them would fail the test.
  EXPECT_EQ(first.err,
            "sorv-host: created the data folder data\n"
            "sorv-host: wrote the default back-end state to "
            "data/backends.conf (edit it freely)\n"
            "sorv-host: wrote web.xml and noweb.xml to "
            "data/drives/c/varn/web/base/webapps/StableWSDiscoveryEndpoint/"
            "WEB-INF\n");
#endif

  // A second run, from the command line this time, reads both back.
  const ProcessResult second =
      host({"get", "ATTR_SNMP_SYS_CONTACT", "ATTR_SNMP_CUSTOMER_PASSWORD",
            "ATTR_SNMP_ADMIN_PASSWORD"});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  // The three forms of a reading side by side: a plain value, a password that is there, and a
  // password that was never set. A password's value is not printed in either state.
  EXPECT_EQ(second.out,
            "ATTR_SNMP_SYS_CONTACT=Front desk\n"
            "ATTR_SNMP_CUSTOMER_PASSWORD=(stored)\n"
            "ATTR_SNMP_ADMIN_PASSWORD=(not set)\n");
  // The folder and its files are there from the first run, so there is nothing left to create and
  // no note to print.
  EXPECT_EQ(second.err, "");

  const std::string key = hmacKey(kPassword);
  // hmacKey uses the same library as the host, so both would change together. The literal pins the
  // key itself: a changed derivation would make the keys in existing stores useless, and it shows
  // here.
  EXPECT_EQ(key, "9faf3283884e92834ebc9847d8edd963");
  // The store is read as raw text, so the searches below cover whatever the file holds and not
  // just the entries of the two settings.
  const std::string store = fileText(data() / "settings.store");
  EXPECT_NE(store.find(key), std::string::npos) << store;
  EXPECT_NE(store.find("Front desk"), std::string::npos) << store;
  for (const ProcessResult* run : {&first, &second}) {
    EXPECT_EQ(run->out.find(kPassword), std::string::npos);
    EXPECT_EQ(run->err.find(kPassword), std::string::npos);
    // The key stands in for the password, so it must stay out of standard output as well, even
    // though it is rightly in the store.
    EXPECT_EQ(run->out.find(key), std::string::npos);
  }
  EXPECT_EQ(store.find(kPassword), std::string::npos);
  // An encoded password would pass the search for the plain word, so this other spelling is looked
  // for too.
  EXPECT_EQ(store.find(kPasswordBase64), std::string::npos);
}

// One command with a good item before a bad one. The bad password must stop the whole command, so
// the good item is not stored either, unlike a key that the server refuses, where the other items
// of the command still go in.
TEST_F(HostTest, PasswordTooShortForAKeyIsRefusedAndNothingIsWritten) {
  const ProcessResult run = host(
      {"set", "ATTR_SNMP_SYS_NAME=printer", "ATTR_SNMP_ADMIN_PASSWORD=short"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("sorv-host: set: the password for "
                         "ATTR_SNMP_ADMIN_PASSWORD was refused"),
            std::string::npos)
      << run.err;
  // The refused password must not be repeated in the error. This also binds the wording of the
  // message: a phrase such as "too short" would contain the password used here and fail the test.
  EXPECT_EQ(run.err.find("short"), std::string::npos) << run.err;
  // A fresh process reads the first item back as empty, which shows that it was not written before
  // the password was found wanting.
  const ProcessResult read = host({"get", "ATTR_SNMP_SYS_NAME"});
  EXPECT_EQ(read.out, "ATTR_SNMP_SYS_NAME=\n");
}

// The back-end state is written before the host starts, so the host finds its seed file and takes
// alerts and channels from it. The stream is a temporary that closes at the end of its statement,
// so the file is complete on disk when the process runs.
TEST_F(HostTest, SnmpAlertsChannelsAndNotificationsComeFromTheSeedFile) {
  fs::create_directories(data());
  std::ofstream(data() / "backends.conf")
      << "channels = 5\n"
         "alert = 7 | critical | field service | marker | Toner empty\n"
         "alert = 12345 | normal | none | input | Tray 1 open\n";
  const ProcessResult run = host({},
                                 "snmp alerts\n"
                                 "snmp channels\n"
                                 "snmp notify 4\n"
                                 "snmp listen\n"
                                 "snmp notify 7\n"
                                 "snmp notify -3\n"
                                 "snmp channels\n");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The first notification comes before "snmp listen" and is reported as unheard; 7 and -3 come
  // after it and are delivered. The last line is still 5, since a notification carries a status
  // and does not change the channel count. Columns are as wide as their longest cell: "12345" is
  // longer than "CODE", so the first one is five characters and two blanks.
  EXPECT_EQ(run.out,
            "CODE   SEVERITY  TRAINING       GROUP   DESCRIPTION\n"
            "7      critical  field service  marker  Toner empty\n"
            "12345  normal    none           input   Tray 1 open\n"
            "input channels on line: 5\n"
            "notified 4, but nobody listens (run \"snmp listen\" first)\n"
            "listening for input-channel notifications\n"
            "notification: input channel status 7\n"
            "notification: input channel status -3\n"
            "input channels on line: 5\n");
  // The seed file was there, so no note about writing it.
  EXPECT_EQ(run.err.find("backends.conf"), std::string::npos) << run.err;
}

// serve's everyday steps wherever it runs (on Windows without its network
// services): --version; "quit" on standard input ends it, and what follows
// is not run; every log line has a time and a level.
TEST_F(HostTest, ServeShowsItsVersionAndQuitEndsItWithLevelledLogLines) {
  const ProcessResult version = host({"serve", "--version"});
  EXPECT_EQ(version.exitCode, 0) << version.err;
  EXPECT_EQ(version.out.rfind("sorv-host " HOST_VERSION "\n", 0), 0u)
      << version.out;

  const ProcessResult run = host({"serve", "--snmp-port", "0", "--ipp-port",
                                  "0", "--wsd-interface", "off"},
                                 "snmp channels\nquit\nsnmp channels\n");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "input channels on line: 2\n");
  const std::regex levelled(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z "
      "(info|notice|warning|error) sorv-host: .*");
  std::istringstream lines(run.err);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_TRUE(std::regex_match(line, levelled)) << line;
  }
  EXPECT_GE(count, 2) << run.err;
}

TEST_F(HostTest, DefaultSeedIsWrittenByTheFirstWriteAndKeptAfterwards) {
  const ProcessResult run = host({"snmp", "alerts", ";", "snmp", "channels"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // A new printer reports no faults.
  EXPECT_EQ(run.out,
            "the alert and error list is empty\n"
            "input channels on line: 2\n");
  // Reading wrote nothing; the first write does.
  EXPECT_FALSE(fs::exists(data()));
  ASSERT_EQ(host({"set", "ATTR_SNMP_SYS_NAME=n"}).exitCode, 0);
  ASSERT_TRUE(fs::exists(data() / "backends.conf"));

  // An edit by the user holds on the next run.
  std::ofstream(data() / "backends.conf", std::ios::app) << "channels = 9\n";
  const ProcessResult edited = host({"snmp", "channels"});
  EXPECT_EQ(edited.out, "input channels on line: 9\n");
  EXPECT_EQ(edited.err, "");
}

// Three steps that depend on their order: clear web.xml, let a writing run make it anew, then
// switch off. The text of noweb.xml is kept from before the switch, so both files can be compared
// with it afterwards.
TEST_F(HostTest, WsdOffReplacesWebXmlByNoWebXml) {
  // Start from a web.xml that differs, whatever earlier runs left there.
  fs::create_directories(webInf());
  // Removing a file that is not there is no error for fs::remove, so this works in a new folder as
  // in a used one.
  fs::remove(webInf() / "web.xml");
  // A run that writes makes the web descriptors that are missing.
  const ProcessResult before =
      host({"set", "ATTR_SNMP_SYS_NAME=n", ";", "wsd", "status"});
  ASSERT_EQ(before.exitCode, 0) << before.err;
  EXPECT_EQ(before.out, "ATTR_SNMP_SYS_NAME=n\nWSD-Print discovery: on\n");
  const std::string noWeb = fileText(webInf() / "noweb.xml");
  ASSERT_FALSE(noWeb.empty());
  // The two files must differ at this point. If they were equal already, the comparison after
  // "wsd-off" would hold even if the command did nothing.
  ASSERT_NE(fileText(webInf() / "web.xml"), noWeb);

  const ProcessResult off = host({"wsd-off"});
  ASSERT_EQ(off.exitCode, 0) << off.err;
  EXPECT_EQ(off.out,
            "WSD-Print web service switched off: web.xml now equals "
            "noweb.xml\n");
  EXPECT_EQ(fileText(webInf() / "web.xml"), noWeb);
  // noweb.xml is the source of the copy and must come through unchanged; a move or a swap of the
  // two files would fail here.
  EXPECT_EQ(fileText(webInf() / "noweb.xml"), noWeb);
}

// One long script, because most of these values live only in the running process: the counts, the
// previous values and the keys build on the lines before them. Adding or moving a line changes the
// expected output of later ones.
TEST_F(HostTest, ForwardedCallsOfIppPavlixAndWsdAreReachable) {
  fs::create_directories(data());
  std::ofstream(data() / "backends.conf")
      << "pavlix.format.clear = idle: %s\n"
         "pavlix.format.set = counting: %s\n"
         "pavlix.argument = tray 1\n"
         "pavlix.flags = on on\n";
  const ProcessResult run = host({},
                                 "ipp set copies 3\n"
                                 "ipp set copies 1\n"
                                 "pavlix text\n"
                                 "pavlix flags\n"
                                 "pavlix count 10\n"
                                 "pavlix count 5\n"
                                 "wsd discovery off\n"
                                 "wsd status\n"
                                 "wsd set model \"Office printer\"\n"
                                 "wsd set location hall\n"
                                 "wsd set model Other\n"
                                 "wsd get model\n"
                                 "wsd keys\n"
                                 "wsd key 1\n"
                                 "wsd key 2\n"
                                 "wsd find mo\n"
                                 "wsd find x 1\n"
                                 "wsd interval 30\n"
                                 "snmp set sysName printer\n"
                                 "snmp get sysName\n"
                                 "snmp vars\n"
                                 "snmp port 1161\n");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Both flags are on in the seed file, so "pavlix text" takes the "set" format and fills "tray 1"
  // into it: "counting: tray 1". Pages add up, 10 and then 10 + 5 = 15. Metadata keys are listed
  // in sorted order and not as they were set, and their index starts at 0: "location" is 0,
  // "model" is 1, and 2 is past the end.
  EXPECT_EQ(run.out,
            "copies=3 (was 0)\n"
            "copies=1 (was 3)\n"
            "counting: tray 1\n"
            "both Pavlix flags set: yes\n"
            "pages counted: 10\n"
            "pages counted: 15\n"
            "WSD-Print discovery: off\n"
            "WSD-Print discovery: off\n"
            "model=Office printer (was unset)\n"
            "location=hall (was unset)\n"
            "model=Other (was Office printer)\n"
            "model=Other\n"
            "location\n"
            "model\n"
            "1: model\n"
            "no metadata key at index 2\n"
            "model\n"
            "no metadata key starts with \"x\"\n"
            "WSD-Print metadata interval: 30 s (was 60 s)\n"
            "sysName=printer\n"
            "sysName=printer\n"
            "NAME     VALUE\n"
            "sysName  printer\n"
            "SNMP port: 1161\n");
  // The notes differ from platform to platform, so only their kind is checked and not their text.
  EXPECT_TRUE(onlyNotes(run.err)) << run.err;
}

// sysContact, sysName and sysLocation are the store's settings: what one
// run sets by either name, the next reads by the other; other variables
// live for one run.
TEST_F(HostTest, SnmpSystemVariablesAreStoreSettingsAcrossRuns) {
  // The first process sets by the SNMP name, the second by the store's name, and the third reads
  // each by the other one. Separate processes matter here, since within one run a value could come
  // from memory.
  ProcessResult run = host({"-q", "snmp", "set", "sysContact", "Front desk",
                            ";", "snmp", "set", "other", "one run"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  run = host({"-q", "set", "ATTR_SNMP_SYS_LOCATION=Print room 2"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  run = host({"get", "ATTR_SNMP_SYS_CONTACT", ";", "snmp", "get", "sysLocation",
              ";", "snmp", "get", "other", ";", "snmp", "vars"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // "other" was set in the first process only and reads as empty now. The table lists the
  // variables that have a value, so sysName, which nobody has set yet, is absent.
  EXPECT_EQ(run.out,
            "ATTR_SNMP_SYS_CONTACT=Front desk\n"
            "sysLocation=Print room 2\n"
            "other=\n"
            "NAME         VALUE\n"
            "sysContact   Front desk\n"
            "sysLocation  Print room 2\n");
  // The system's trace of a plain setting is written for `snmp set` too.
  run = host({"--trace", "2", "snmp", "set", "sysName", "printer-7"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The trace shows the store's key although the command used the SNMP name, so the value went
  // through the server's setting call and not around it.
  EXPECT_NE(run.err.find("setSetting key: ATTR_SNMP_SYS_NAME value: printer-7"),
            std::string::npos)
      << run.err;
}

// Three runs of the same command, with tracing on for the middle one only. The last shows that the
// level is not remembered from one run to the next.
TEST_F(HostTest, TraceRecordsOnlyWhenAsked) {
  const ProcessResult quiet = host({"register", "t"});
  EXPECT_EQ(quiet.exitCode, 0);
  const ProcessResult traced = host({"--trace", "2", "register", "t"});
  EXPECT_EQ(traced.exitCode, 0);
  EXPECT_EQ(traced.out, "registered client t\n");
  EXPECT_NE(traced.err.find("varn::hadrix::sorv::SorvServer::registerClient"),
            std::string::npos)
      << traced.err;
  // The script never unregisters, so this line comes from the end of the run, where the host
  // unregisters the client that is still registered.
  EXPECT_NE(traced.err.find("Unregistered client: t"), std::string::npos);
  const ProcessResult again = host({"register", "t"});
  // Empty also because registering a client writes nothing to disk: there is no data folder to
  // make and so no note about one.
  EXPECT_EQ(again.err, "");
}

// Help and version are answered without any setup, in both spellings of the option, with exit
// status 0 and nothing on standard error. The data folder must not exist afterwards.
TEST_F(HostTest, HelpAndVersionInShortAndLongForms) {
  for (const char* word : {"-h", "--help"}) {
    const ProcessResult run = host({word});
    EXPECT_EQ(run.exitCode, 0) << word;
    EXPECT_EQ(run.out.rfind("Usage: sorv-host [OPTION...] [COMMAND", 0), 0u)
        << word << run.out;
    EXPECT_NE(run.out.find("  -d, --data=DIR"), std::string::npos) << word;
    // The leading line break ties the text to the start of a line, so a mention of the command in
    // the middle of some other description does not satisfy the check.
    EXPECT_NE(run.out.find("\nCommands:\n  register NAME"), std::string::npos)
        << word;
    EXPECT_NE(run.out.find("\n  serve [SERVE-OPTION...]  "), std::string::npos)
        << word;
    EXPECT_NE(run.out.find("\n  -p, --snmp-port=PORT"), std::string::npos)
        << word;
    EXPECT_EQ(run.err, "") << word;
  }
  for (const char* word : {"-V", "--version"}) {
    const ProcessResult run = host({word});
    EXPECT_EQ(run.exitCode, 0) << word;
    // The version names the library that was loaded, and its version.
#if defined(_WIN32)
    const std::string version = SORV_IMAGE_VERSION;
#else
    const std::string version = HOST_VERSION;
#endif
    // HOST_VERSION is joined to its neighbours by the compiler, so it has to be defined as a
    // string literal.
    const std::string head = "sorv-host " HOST_VERSION "\nserver library: ";
    // Only the end of the library line is compared. What stands before the file name, such as the
    // folder it was loaded from, depends on the machine.
    const std::string tail =
        std::string(SORV_FILE_NAME) + " (version " + version + ")\n";
    EXPECT_EQ(run.out.rfind(head, 0), 0u) << word << run.out;
    // Needed before the substr below: sizes are unsigned, so a shorter output would wrap to a huge
    // start position and substr would throw. Asking for both lengths together also keeps head and
    // tail from matching the same characters.
    ASSERT_GE(run.out.size(), head.size() + tail.size()) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail) << run.out;
    EXPECT_EQ(run.err, "") << word;
  }
  // The host's own version does not depend on the library, so it is printed even when loading
  // fails. The exit status still tells of the failure.
  const ProcessResult missing = host({"-V", "-l", kNoLibrary});
  EXPECT_EQ(missing.exitCode, 3);
  EXPECT_EQ(missing.out, "sorv-host " HOST_VERSION "\n");
  EXPECT_NE(missing.err.find(kNoLibrary), std::string::npos) << missing.err;
  // Neither touches the data folder.
  EXPECT_FALSE(fs::exists(data()));
}

#if defined(_WIN32)
// Windows builds have no SNMP agent: serve says so in one line and runs the
// commands of standard input as they come, to its end.
TEST_F(HostTest, ServeWithoutAnAgentSaysSoAndRunsTheCommands) {
  // The script's last line fails on purpose: 70000 is above 65535, the highest port number there
  // is.
  const ProcessResult run = host({"serve"},
                                 "snmp channels\nsnmp set sysName printer-7\n"
                                 "snmp get sysName\nsnmp port 70000\n");
  // A failing command neither stops serve nor shows in its exit status. The same line in a plain
  // script ends the run with status 1.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "input channels on line: 2\nsysName=printer-7\n"
            "sysName=printer-7\n");
  EXPECT_NE(run.err.find("sorv-host: serve: no SNMP agent or IPP server on "
                         "Windows"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("line 4: snmp port: the SNMP agent refused port "
                         "70000"),
            std::string::npos)
      << run.err;
}
#endif

// A process killed before it ever ran shows no output, never the output of
// the one before it in the same folder (the multi-process tests kill hosts
// at random moments and reuse their folders).
TEST_F(HostTest, KilledProcessNeverShowsTheOutputOfTheOneBefore) {
  // Runs the program without the fixture's helper, because startProcess needs the same program,
  // arguments and folder as the first run. Sharing the folder is the point: output left there by
  // the first run must not be read as the second's.
  const std::string program = selfDirectory() + HOST_FILE_NAME;
  const std::vector<std::string> args = {"--data", "data"};
  const ProcessResult first = runProcess(program, args, work_.string(),
                                         "set ATTR_SNMP_SYS_NAME=first\n");
  ASSERT_EQ(first.exitCode, 0) << first.err;
  // Must hold before the loop starts. If "first" had never been printed, its absence later on
  // would prove nothing.
  ASSERT_EQ(first.out, "ATTR_SNMP_SYS_NAME=first\n");
  // Killed at once, most of these die before they open their outputs; one
  // that gets further shows some of its own.
  for (int round = 0; round < 10; ++round) {
    std::unique_ptr<RunningProcess> killed = startProcess(
        program, args, work_.string(), "set ATTR_SNMP_SYS_NAME=later\n");
    ASSERT_NE(killed, nullptr);
    killed->kill();
    // Waiting after the kill collects the ended process and whatever it wrote. The limit of a
    // minute keeps a process that does not die from hanging the tests.
    const ProcessResult result = killed->wait(std::chrono::seconds(60));
    // Exit status and amount of output depend on the moment of the kill, so neither is checked.
    // Empty output is fine, and so is "later"; only the word of the earlier run is wrong.
    EXPECT_EQ(result.out.find("first"), std::string::npos)
        << "round " << round << ": " << result.out;
  }
}

TEST_F(HostTest, ShortOptionsAndTheLastOfARepeatedOneCount) {
  // Two ways to give a short option its value: as the next word in "-d other", and joined to the
  // letter in "-t2".
  const ProcessResult run = host({"-d", "other", "-t2", "register", "t", ";",
                                  "set", "ATTR_SNMP_SYS_NAME=n"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "registered client t\nATTR_SNMP_SYS_NAME=n\n");
  EXPECT_NE(run.err.find("varn::hadrix::sorv::SorvServer::registerClient"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(fs::exists(work_ / "other" / "backends.conf"));
  // The choice of another folder must hold for everything the host creates, so the usual one is
  // not made beside it.
  EXPECT_FALSE(fs::exists(data()));
}

// A word that looks like an option is refused after a command, as the OptionAfterCommand case
// shows. Behind "--" it is ordinary text and can be stored as a value.
TEST_F(HostTest, DoubleDashPassesAnOptionLikeWordToTheCommands) {
  const ProcessResult run =
      host({"--", "wsd", "set", "model", "--x", ";", "wsd", "get", "model"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "model=--x (was unset)\nmodel=--x\n");
}

// Each script runs with both spellings of the file option. Errors in the text of a script are
// found before its first line runs and give status 2 with no output; a command that fails while
// running gives status 1 and keeps the output of the lines before it.
TEST_F(HostTest, ScriptFileRunsAndItsErrorsNameFileAndLine) {
  struct Case {
    const char* script;
    int exitCode;
    const char* out;
    const char* err;  // the end of standard error
  };
  const Case cases[] = {
      {"register a\n# fine\nget ATTR_SNMP_SYS_NAME\n", 0,
       "registered client a\nATTR_SNMP_SYS_NAME=\n", ""},
      {"register a\n\nfrobnicate now\n", 2, "",
       "sorv-host: tour.txt:3: unknown command (the word is not shown: it may "
       "be a password); \"help\" lists the commands\n"},
      {"get A\nset A=\"open\n", 2, "",
       "sorv-host: tour.txt:2: unterminated \" quote\n"},
      {"register a\nsnmp port 70000\nget X\n", 1, "registered client a\n",
       "sorv-host: tour.txt:2: snmp port: the SNMP agent refused port 70000; "
       "the port stays as it was\n"},
  };
  for (const Case& c : cases) {
    // Binary mode keeps each "\n" a single byte on Windows too, so the host reads the same script
    // on every platform.
    std::ofstream(work_ / "tour.txt", std::ios::binary) << c.script;
    for (const char* form : {"-f", "--file"}) {
      // Standard input holds a command whose key the server would refuse. If the host read it
      // besides the file, the exit status and the error would differ.
      const ProcessResult run = host({form, "tour.txt"}, "get NOT_READ\n");
      EXPECT_EQ(run.exitCode, c.exitCode) << c.script << run.err;
      EXPECT_EQ(run.out, c.out) << c.script;
      const std::string expected = c.err;
      // Only the end of standard error is compared, since other text may come before the error.
      // The size is checked first because the subtraction below would wrap on a shorter text.
      ASSERT_GE(run.err.size(), expected.size()) << run.err;
      EXPECT_EQ(run.err.substr(run.err.size() - expected.size()), expected)
          << run.err;
    }
  }
}

// Scripts, lines and words have limits; each is refused with its file and
// line before anything runs, and an endless script is cut at its limit.
TEST_F(HostTest, AScriptOverALimitIsRefusedWithFileAndLine) {
  // Each script goes over one limit and stays within the others. The line of 70000 characters is
  // over 65536. The word "K=" with 20000 characters is 20002 long and over 16384, while its line
  // of 20006 is still allowed, so it must be the word that is refused.
  const struct {
    std::string script;
    const char* err;
  } cases[] = {
      {"get A\n" + std::string(70000, 'x') + "\n",
       "sorv-host: tour.txt:2: a line longer than the limit of 65536 bytes\n"},
      {"get A\n\nset K=" + std::string(20000, 'v') + "\n",
       "sorv-host: tour.txt:3: a word longer than the limit of 16384 "
       "bytes\n"},
  };
  for (const auto& c : cases) {
    std::ofstream(work_ / "tour.txt", std::ios::binary) << c.script;
    const ProcessResult run = host({"-f", "tour.txt"});
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(run.out, "");
    // Compared whole: with no note of a created folder before the error, the script was refused
    // before anything was set up.
    EXPECT_EQ(run.err, c.err);
  }
#if !defined(_WIN32)
  const ProcessResult zero = host({"-f", "/dev/zero"});
  EXPECT_EQ(zero.exitCode, 2) << zero.err;
  EXPECT_EQ(zero.err,
            "sorv-host: /dev/zero:1: the script is longer than the limit of "
            "16777216 bytes\n");
#endif
}

TEST_F(HostTest, ScriptFromStandardInputWithADash) {
  const ProcessResult run =
      host({"-f", "-"}, "register a\nget ATTR_SNMP_SYS_NAME\n");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "registered client a\nATTR_SNMP_SYS_NAME=\n");
}

TEST_F(HostTest, ScriptFileThatCannotBeReadIsNamed) {
  // A file that is not there, and a folder, which opens but cannot be read.
  fs::create_directory(work_ / "folder.txt");
  // The list holds character pointers, and the loop variable turns each into a string, which the
  // joining with + below needs.
  for (const std::string name : {"nowhere.txt", "folder.txt"}) {
    const ProcessResult run = host({"-f", name});
    EXPECT_EQ(run.exitCode, 2) << name;
    EXPECT_EQ(run.out, "") << name;
    // Only the start is compared, as the reason after the colon is the system's own wording and
    // differs between the two cases and between platforms.
    EXPECT_EQ(run.err.rfind(
                  "sorv-host: cannot read the script \"" + name + "\": ", 0),
              0u)
        << run.err;
    EXPECT_FALSE(fs::exists(data())) << name;
  }
}

// The same three commands through each way in: command words, standard input and a script file.
// Stopping early on request is a success, so the status is 0 and "register b" leaves no trace.
TEST_F(HostTest, QuitAndExitEndTheRunWherever) {
  std::ofstream(work_ / "quit.txt") << "register a\nquit\nregister b\n";
  struct Case {
    std::vector<std::string> args;
    const char* input;
  };
  const Case cases[] = {
      {{"register", "a", ";", "quit", ";", "register", "b"}, ""},
      {{"register", "a", ";", "exit", ";", "register", "b"}, ""},
      {{}, "register a\nexit\nregister b\n"},
      {{"-f", "quit.txt"}, ""},
  };
  for (const Case& c : cases) {
    const ProcessResult run = host(c.args, c.input);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "registered client a\n") << c.input;
  }
  // A quit with words is checked like any command, before anything runs.
  const ProcessResult bad = host({"register", "a", ";", "quit", "now"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("usage: quit"), std::string::npos) << bad.err;
}

// Every command that prints data, in one run, for each format.
const std::vector<std::string> kDataCommands = {"register",
                                                "f",
                                                ";",
                                                "set",
                                                "ATTR_SNMP_SYS_NAME=p 1",
                                                ";",
                                                "snmp",
                                                "alerts",
                                                ";",
                                                "snmp",
                                                "channels",
                                                ";",
                                                "get",
                                                "ATTR_SNMP_SYS_NAME",
                                                "ATTR_SNMP_ADMIN_PASSWORD",
                                                ";",
                                                "keys",
                                                ";",
                                                "wsd",
                                                "set",
                                                "model",
                                                "M\tX",
                                                ";",
                                                "wsd",
                                                "keys",
                                                ";",
                                                "wsd",
                                                "find",
                                                "mo",
                                                ";",
                                                "wsd",
                                                "get",
                                                "model",
                                                ";",
                                                "pavlix",
                                                "text",
                                                ";",
                                                "pavlix",
                                                "flags",
                                                ";",
                                                "pavlix",
                                                "count",
                                                "5",
                                                ";",
                                                "snmp",
                                                "set",
                                                "sysName",
                                                "n",
                                                ";",
                                                "snmp",
                                                "vars",
                                                ";",
                                                "snmp",
                                                "listen",
                                                ";",
                                                "snmp",
                                                "notify",
                                                "-4"};

// The tsv and json formats against the schema that docs/sorv-host.md
// gives ("Output for programs"): its fields, in its order.
class FormatTest : public HostTest {
 protected:
  // The base class goes first, since the seed file is written into the folder that it provides. A
  // skip there leaves only the base's own function, so it has to be asked for here before going
  // on.
  void SetUp() override {
    HostTest::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(data());
    // The seed gives no flags, so both count as off: "pavlix text" takes the "clear" format, and
    // "pavlix flags" answers false.
    std::ofstream(data() / "backends.conf")
        << "channels = 3\n"
           "alert = 7 | critical | field service | marker | Toner empty\n"
           "pavlix.format.clear = idle: %s\n"
           "pavlix.argument = tray 1\n";
  }

  // Puts the format option in front of the shared command list, since options are accepted only
  // before the commands.
  ProcessResult run(const char* format) {
    std::vector<std::string> args = {"--format", format};
    args.insert(args.end(), kDataCommands.begin(), kDataCommands.end());
    return host(args);
  }
};

TEST_F(FormatTest, TsvHoldsOnlyDataOneLinePerItem) {
  const ProcessResult r = run("tsv");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A "set" line holds key, kind, set, was set, value and previous value. The empty previous value
  // still has its tab, so the number of fields does not depend on the data. A tab inside a value
  // is written as backslash and "t", so splitting at tabs stays possible. A "get" line for an
  // unset password ends after the word "false", with no value field.
  EXPECT_EQ(r.out,
            "ATTR_SNMP_SYS_NAME\tplain\ttrue\tfalse\tp 1\t\n"
            "7\tcritical\tfield service\tmarker\tToner empty\n"
            "3\n"
            "ATTR_SNMP_SYS_NAME\tplain\ttrue\tp 1\n"
            "ATTR_SNMP_ADMIN_PASSWORD\tpassword\tfalse\n"
            "ATTR_IPP_ENABLED\tplain\tfalse\n"
            "ATTR_IPP_PRINTER_INFO\tplain\tfalse\n"
            "ATTR_PAVLIX_SERVER\tplain\tfalse\n"
            "ATTR_SNMP_ADMIN_PASSWORD\tpassword\tfalse\n"
            "ATTR_SNMP_CUSTOMER_PASSWORD\tpassword\tfalse\n"
            "ATTR_SNMP_ENABLED\tplain\tfalse\n"
            "ATTR_SNMP_SYS_CONTACT\tplain\tfalse\n"
            "ATTR_SNMP_SYS_LOCATION\tplain\tfalse\n"
            "ATTR_SNMP_SYS_NAME\tplain\ttrue\n"
            "ATTR_WSD_PRINT_ENABLED\tplain\tfalse\n"
            "model\tM\\tX\t\n"
            "model\n"
            "model\n"
            "model\tM\\tX\n"
            "idle: tray 1\n"
            "false\n"
            "5\n"
            // sysName is ATTR_SNMP_SYS_NAME, set to "p 1" before.
            "sysName\tn\tp 1\n"
            "sysName\tn\n"
            "-4\n");
  // The messages went to standard error.
  EXPECT_NE(r.err.find("sorv-host: registered client f\n"), std::string::npos)
      << r.err;
  // In text format this message is on standard output. Here it would be a line that a program
  // reading the table cannot parse, so it has to move.
  EXPECT_NE(r.err.find("sorv-host: listening for input-channel notifications"),
            std::string::npos)
      << r.err;
}

// Reads standard output one line at a time, each line a JSON value of its own, and sorts the
// records into changes and the rest. Both lists keep the order in which the commands ran, and the
// indexes below rely on that.
TEST_F(FormatTest, JsonLinesParseBackWithTheirSchema) {
  const ProcessResult r = run("json");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // What the changes stored, apart from what the data commands found.
  std::vector<nlohmann::json> records;
  std::vector<nlohmann::json> changes;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    nlohmann::json record = nlohmann::json::parse(line);  // throws if not JSON
    // The default covers a record without the field: it lands among the others, where the check
    // for a "command" string fails on it.
    const std::string command = record.value("command", "");
    const bool change =
        command == "set" || command == "wsd set" || command == "snmp set";
    (change ? changes : records).push_back(std::move(record));
  }
  // Fatal on purpose, as the lines below index into the list. The three are "set", "wsd set" and
  // "snmp set".
  ASSERT_EQ(changes.size(), 3u) << r.out;
  // JSON objects compare by their members and not by the order in which these were printed, so
  // field order is tested only by the tsv format.
  EXPECT_EQ(changes[0], nlohmann::json::parse(R"({"command":"set",
      "key":"ATTR_SNMP_SYS_NAME","kind":"plain","set":true,"was_set":false,
      "value":"p 1","previous":""})"));
  EXPECT_EQ(changes[1], nlohmann::json::parse(R"({"command":"wsd set",
      "key":"model","value":"M\tX","previous":""})"));
  // sysName is ATTR_SNMP_SYS_NAME, set to "p 1" before.
  EXPECT_EQ(changes[2], nlohmann::json::parse(R"({"command":"snmp set",
      "name":"sysName","value":"n","previous":"p 1"})"));
  // The sum of the commands' items: 1 alert, 1 channel count, 2 settings read, 10 keys, and 8
  // commands with one record each make 22. A new line in the seed file or the command list changes
  // this number and the indexes after it.
  ASSERT_EQ(records.size(), 22u) << r.out;
  for (const nlohmann::json& record : records) {
    ASSERT_TRUE(record.is_object()) << record;
    ASSERT_TRUE(record.at("command").is_string()) << record;
  }
  EXPECT_EQ(records[0], nlohmann::json::parse(R"({"command":"snmp alerts",
      "code":"7","severity":"critical","training":"field service",
      "group":"marker","description":"Toner empty"})"));
  EXPECT_EQ(records[1],
            nlohmann::json({{"command", "snmp channels"}, {"channels", 3}}));
  EXPECT_EQ(records[2], nlohmann::json({{"command", "get"},
                                        {"key", "ATTR_SNMP_SYS_NAME"},
                                        {"kind", "plain"},
                                        {"set", true},
                                        {"value", "p 1"}}));
  // A password that is not set has no "value" member at all. An empty one would fail, because the
  // objects must match member for member.
  EXPECT_EQ(records[3], nlohmann::json({{"command", "get"},
                                        {"key", "ATTR_SNMP_ADMIN_PASSWORD"},
                                        {"kind", "password"},
                                        {"set", false}}));
  // "keys": the ten keys that remote management serves, sorted.
  std::vector<std::string> keys;
  // The ten key records follow the four before them, so they are numbers 4 to 13.
  for (std::size_t i = 4; i < 14; ++i) {
    EXPECT_EQ(records[i].at("command"), "keys");
    EXPECT_TRUE(records[i].at("set").is_boolean());
    keys.push_back(records[i].at("key"));
    // The expected kind is taken from the key's name, so a password key reported as plain would be
    // noticed.
    const bool password = keys.back().find("PASSWORD") != std::string::npos;
    EXPECT_EQ(records[i].at("kind"), password ? "password" : "plain");
    // At this point of the run only ATTR_SNMP_SYS_NAME has been set. It must be the one key that
    // says so.
    EXPECT_EQ(records[i].at("set"), keys.back() == "ATTR_SNMP_SYS_NAME");
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(records[14],
            nlohmann::json({{"command", "wsd keys"}, {"key", "model"}}));
  EXPECT_EQ(records[15],
            nlohmann::json({{"command", "wsd find"}, {"key", "model"}}));
  // The tab is written as an escape in the output and comes back as a real tab after parsing, so
  // it is compared with a real one here.
  EXPECT_EQ(records[16],
            nlohmann::json(
                {{"command", "wsd get"}, {"key", "model"}, {"value", "M\tX"}}));
  EXPECT_EQ(records[17], nlohmann::json({{"command", "pavlix text"},
                                         {"text", "idle: tray 1"}}));
  EXPECT_EQ(records[18],
            nlohmann::json({{"command", "pavlix flags"}, {"both_set", false}}));
  EXPECT_EQ(records[19],
            nlohmann::json({{"command", "pavlix count"}, {"pages", 5}}));
  // "snmp set" changed the name from "p 1" to "n" shortly before, so this record shows the later
  // value.
  EXPECT_EQ(records[20], nlohmann::json({{"command", "snmp vars"},
                                         {"name", "sysName"},
                                         {"value", "n"}}));
  EXPECT_EQ(records[21],
            nlohmann::json({{"command", "snmp notify"}, {"status", -4}}));
}

// Asking for text by name must give the same output as not asking. The second run finds the
// settings of the first in the store, but the command list sets them again before reading them, so
// the outputs can still be equal.
TEST_F(FormatTest, TextStaysTheDefault) {
  const ProcessResult text = run("text");
  std::vector<std::string> args = kDataCommands;
  const ProcessResult plain = host(args);
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, plain.out);
  // The longest code is a single digit here, so the heading "CODE" decides the width of the first
  // column: four characters and two blanks.
  EXPECT_NE(
      text.out.find("CODE  SEVERITY  TRAINING       GROUP   DESCRIPTION\n"
                    "7     critical  field service  marker  Toner empty\n"),
      std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("registered client f\n"), std::string::npos);
  // "keys" as an aligned table of every key that can be set.
  EXPECT_NE(text.out.find("KEY                          KIND      SET\n"
                          "ATTR_IPP_ENABLED             plain     no\n"
                          "ATTR_IPP_PRINTER_INFO        plain     no\n"
                          "ATTR_PAVLIX_SERVER           plain     no\n"
                          "ATTR_SNMP_ADMIN_PASSWORD     password  no\n"
                          "ATTR_SNMP_CUSTOMER_PASSWORD  password  no\n"
                          "ATTR_SNMP_ENABLED            plain     no\n"
                          "ATTR_SNMP_SYS_CONTACT        plain     no\n"
                          "ATTR_SNMP_SYS_LOCATION       plain     no\n"
                          "ATTR_SNMP_SYS_NAME           plain     yes\n"
                          "ATTR_WSD_PRINT_ENABLED       plain     no\n"),
            std::string::npos)
      << text.out;
}

// Four commands, of which two are muted (the registration and the echo of the setting), one prints
// data, and the last fails. It shows that quiet takes away messages but neither results nor
// errors.
TEST_F(HostTest, QuietPrintsOnlyDataAndErrors) {
  for (const char* form : {"-q", "--quiet"}) {
    const ProcessResult run =
        host({form, "register", "a", ";", "set", "ATTR_SNMP_SYS_NAME=n", ";",
              "get", "ATTR_SNMP_SYS_NAME", ";", "snmp", "port", "70000"});
    EXPECT_EQ(run.exitCode, 1);
    // One line and not two: it belongs to "get", since "set" would have printed the same text
    // without the option.
    EXPECT_EQ(run.out, "ATTR_SNMP_SYS_NAME=n\n") << form;
    // No note about the data folder made on the first run; the error stays.
    EXPECT_EQ(run.err,
              "sorv-host: snmp port: the SNMP agent refused port 70000; the "
              "port stays as it was\n")
        << form;
  }
}

TEST_F(HostTest, TraceLevelFromTheEnvironmentHoldsUnlessTraceIsGiven) {
  // Set in the environment of the test itself, from which the started hosts inherit it. It has to
  // stay in scope for both runs, as the second must override it and not merely run without it.
  const ScopedVariable level("ZEB_TRACE_LEVEL", "2");
  const ProcessResult fromEnvironment = host({"register", "t"});
  EXPECT_EQ(fromEnvironment.exitCode, 0);
  EXPECT_EQ(fromEnvironment.out, "registered client t\n");
  EXPECT_NE(fromEnvironment.err.find(
                "varn::hadrix::sorv::SorvServer::registerClient"),
            std::string::npos)
      << fromEnvironment.err;
  const ProcessResult overridden = host({"--trace", "0", "register", "t"});
  EXPECT_EQ(overridden.exitCode, 0);
  // The variable still asks for level 2, so empty standard error shows that the option wins, even
  // when its value is 0.
  EXPECT_EQ(overridden.err, "");
}

#if !defined(_WIN32)
// The variable points at a folder that does not exist. If the host heeded it, the web descriptors
// would be missing from their usual place or the folder would have been created.
TEST_F(HostTest, DriveRootIsTheHostsWebRootWhateverTheEnvironmentSays) {
  const fs::path elsewhere = work_ / "elsewhere";
  const ScopedVariable root("VARN_DRIVE_ROOT", elsewhere.string().c_str());
  const ProcessResult run = host({"set", "ATTR_SNMP_SYS_NAME=n"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(fs::exists(webInf() / "web.xml"));
  EXPECT_FALSE(fs::exists(elsewhere));
}
#endif

TEST_F(HostTest, KeyThatRemoteManagementDoesNotServeIsReported) {
  // The server says so only by its event; the host tells each key's
  // outcome, and a refused key fails the command.
  const struct {
    std::vector<std::string> args;
    const char* out;
    const char* error;  // in standard error
  } cases[] = {
      {{"get", "ATTR_DEVICE_SERIAL"},
       "",
       "sorv-host: get: ATTR_DEVICE_SERIAL was not read: the server refused "
       "the key (Error: ATTR_DEVICE_SERIAL is not a rem key); \"keys\" lists "
       "the keys that can be set\n"},
      {{"set", "FOO=bar"},
       "",
       "sorv-host: set: FOO was not stored: the server refused the key "
       "(Error: FOO is not a rem key); \"keys\" lists the keys that can be "
       "set\n"},
      // The empty key is refused like any other, in every format.
      {{"get", ""},
       "",
       "sorv-host: get: \"\" was not read: the server refused the key "
       "(Error:  is not a rem key); \"keys\" lists the keys that can be set\n"},
      {{"--format", "json", "get", ""},
       "",
       "{\"error\":\"failed\",\"message\":\"\\\"\\\" was not read: the "
       "server refused the key (Error:  is not a rem key); \\\"keys\\\" lists "
       "the keys that "
       "can be set\",\"command\":"
       "\"get\"}\n"},
      {{"set", "ATTR_SNMP_SYS_NAME=new", "XATTR_SNMP_ADMIN_PASSWORD=abcdefghij",
        "ATTR_SNMP_SYS_LOCATION=here"},
       "ATTR_SNMP_SYS_NAME=new\nATTR_SNMP_SYS_LOCATION=here\n",
       "sorv-host: set: XATTR_SNMP_ADMIN_PASSWORD was not stored: the server "
       "refused the key (Error: XATTR_SNMP_ADMIN_PASSWORD is not a rem "
       "key); \"keys\" lists the keys that can be set; stored: "
       "ATTR_SNMP_SYS_NAME ATTR_SNMP_SYS_LOCATION\n"},
      {{"get", "ATTR_SNMP_SYS_NAME", "FOO", "ATTR_SNMP_SYS_LOCATION"},
       "ATTR_SNMP_SYS_NAME=new\nATTR_SNMP_SYS_LOCATION=here\n",
       "sorv-host: get: FOO was not read: the server refused the key (Error: "
       "FOO is not a rem key); \"keys\" lists the keys that can be set\n"},
      // Quiet, the error alone says which keys were written.
      {{"-q", "set", "ATTR_SNMP_SYS_NAME=again", "FOO=bar"},
       "",
       "sorv-host: set: FOO was not stored: the server refused the key "
       "(Error: FOO is not a rem key); \"keys\" lists the keys that can be "
       "set; stored: ATTR_SNMP_SYS_NAME\n"},
  };
  for (const auto& c : cases) {
    const ProcessResult run = host(c.args);
    EXPECT_EQ(run.exitCode, 1) << c.args.back();
    EXPECT_EQ(run.out, c.out) << c.args.back();
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    // In json the server's event is a record of standard error too.
    const bool json = c.args.front() == "--format";
    EXPECT_NE(run.err.find(json ? "{\"event\":11504,\"message\":\"Error: "
                                : "sorv-host: server event 11504: Error: "),
              std::string::npos)
        << run.err;
  }
}

#if !defined(_WIN32)
// A set whose second item the store cannot take (the file would pass its
// limit): the first is stored and said, the second failed, the third not
// tried, and the error lists exactly what was stored.
TEST_F(HostTest, APartlyFailedSetSaysExactlyWhatWasStored) {
  std::string keys;
  for (int i = 1; i <= 34; ++i) keys += "ATTR_FILL_" + std::to_string(i) + ",";
  keys += "ATTR_BIG";
  ::setenv("VELK_REM_KEYS", keys.c_str(), 1);
  const std::string big(120000, 'v');
  for (int from = 1; from <= 34; from += 12) {
    std::vector<std::string> args = {"-q", "set"};
    for (int i = from; i < from + 12 && i <= 34; ++i) {
      args.push_back("ATTR_FILL_" + std::to_string(i) + "=" + big);
    }
    ASSERT_EQ(host(args).exitCode, 0);
  }
  ASSERT_GT(fs::file_size(data() / "settings.store"), (4u << 20) - 120000);
  const ProcessResult run =
      host({"set", "ATTR_SNMP_SYS_NAME=small", "ATTR_BIG=" + big,
            "ATTR_SNMP_SYS_LOCATION=here"});
  ::unsetenv("VELK_REM_KEYS");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "ATTR_SNMP_SYS_NAME=small\n");
  // (The store's own words in between are its own.)
  const std::string head = "sorv-host: set: ATTR_BIG was not stored: ";
  const std::string tail =
      "; ATTR_SNMP_SYS_LOCATION was not tried; stored: ATTR_SNMP_SYS_NAME\n";
  EXPECT_EQ(run.err.rfind(head, 0), 0u) << run.err;
  ASSERT_GE(run.err.size(), tail.size());
  EXPECT_EQ(run.err.substr(run.err.size() - tail.size()), tail) << run.err;
  EXPECT_EQ(run.err.find("ATTR_BIG"), run.err.rfind("ATTR_BIG")) << run.err;
  EXPECT_NE(run.err.find("4194304"), std::string::npos) << run.err;
}
#endif

// These values can be judged without the server, so they end with status 2 like a misspelt
// command, and not with 1 as a refusal at run time does.
TEST_F(HostTest, PlainlyWrongValuesAndEmptyNamesAreUsageErrors) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"wsd", "interval", "-1"},
       "wsd interval SECONDS: \"-1\" is not a number of seconds (1 or more)"},
      {{"wsd", "interval", "0"},
       "wsd interval SECONDS: \"0\" is not a number of seconds (1 or more)"},
      {{"pavlix", "count", "-5"},
       "pavlix count PAGES: \"-5\" is not a number of pages (0 or more)"},
      {{"ipp", "set", "", "5"}, "ipp set ATTRIBUTE N: the name is empty"},
      {{"wsd", "set", "", ""}, "wsd set KEY VALUE: the name is empty"},
      {{"wsd", "get", ""}, "wsd get KEY: the name is empty"},
      {{"snmp", "get", ""}, "snmp get NAME: the name is empty"},
      {{"snmp", "set", "", "x"}, "snmp set NAME VALUE: the name is empty"},
  };
  for (const auto& c : cases) {
    const ProcessResult run = host(c.args);
    EXPECT_EQ(run.exitCode, 2) << c.error;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("sorv-host: ") + c.error + "\n");
  }
  // What is right still runs.
  EXPECT_EQ(host({"wsd", "interval", "1"}).exitCode, 0);
  // The smallest allowed values, 1 second and 0 pages, next to the refused 0 and -5 above.
  // Together they fix where each range begins.
  EXPECT_EQ(host({"pavlix", "count", "0"}).exitCode, 0);
}

// A library that cannot be loaded has its own exit status, 3, so a caller can tell it from a wrong
// command (2) and a failed one (1).
TEST_F(HostTest, MissingLibraryIsNamedWithExitStatus3) {
  const ProcessResult run = host({"--library", kNoLibrary, "get", "X"});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.out, "");
  // The text after the colon comes from the system's loader and is left open. The check below
  // still holds it to a single line.
  EXPECT_EQ(run.err.rfind(std::string("sorv-host: cannot load the server "
                                      "library \"") +
                              kNoLibrary + "\": ",
                          0),
            0u)
      << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  // Nothing was set up for a server that never came.
  EXPECT_FALSE(fs::exists(data()));
}

// Names the usual library by its full path, so this is the counterpart of the missing one: the
// option itself works and the commands run as they do without it.
TEST_F(HostTest, LibraryOptionLoadsTheNamedFile) {
  const ProcessResult run = host(
      {"--library", selfDirectory() + SORV_FILE_NAME, "register", "named"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "registered client named\n");
}

// The file is there and loads, but it is not the server. The host must find that out from the
// symbols before it calls any of them.
TEST_F(HostTest, LibraryWithoutTheMembersIsNamedWithWhatIsMissing) {
  const std::string other = selfDirectory() + NOT_SORV_FILE_NAME;
  const ProcessResult run = host({"--library", other, "get", "X"});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(
      run.err.find("sorv-host: the server library \"" + other +
                   "\" lacks the exported members "
                   "varn::hadrix::sorv::SorvServer::getInstance() "
                   "(symbol _ZN4varn6hadrix4sorv10SorvServer11getInstanceEv)"),
      std::string::npos)
      << run.err;
  // A second member from the same message: the error lists what is missing and does not stop at
  // the first.
  EXPECT_NE(run.err.find("SorvServer::configureWebService() const"),
            std::string::npos);
}

// One row of the table below. With no words in `args` the commands come from `input` as a script.
// `out` is compared whole, `err` only as the end of standard error.
struct BadCase {
  const char* name;
  std::vector<std::string> args;
  const char* input;
  int exitCode;
  const char* out;
  const char* err;
};

// HostTest is already a GoogleTest fixture, so only the parameter interface is added.
// TestWithParam would bring in the fixture base a second time.
class BadCommandTest : public HostTest,
                       public ::testing::WithParamInterface<BadCase> {};

// The same checks for every row. A new error needs only a new entry in the table, unless it needs
// files of its own.
TEST_P(BadCommandTest, GivesItsErrorAndExitStatus) {
  const BadCase& c = GetParam();
  const ProcessResult run = host(c.args, c.input);
  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_EQ(run.out, c.out);
  // The first-run notes come first; the error is the last line.
  const std::string err = run.err;
  const std::string expected = c.err;
  // Stops here on a short text, since the start position below would otherwise wrap around and
  // substr would throw instead of reporting the mismatch.
  ASSERT_GE(err.size(), expected.size()) << err;
  EXPECT_EQ(err.substr(err.size() - expected.size()), expected) << err;
}

// The rows show how an error gives its place: a script on standard input adds "line N:", while
// command words have no line and add nothing. In the row with both a script file and command
// words, tour.txt is never created; the clash of options is reported before the file is looked
// for.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadCommandTest,
    ::testing::Values(
        // Bad commands are found before anything runs.
        BadCase{"UnknownInScript",
                {},
                "register a\n# fine so far\nfrobnicate now\n",
                2,
                "",
                "sorv-host: line 3: unknown command (the word is not shown: it "
                "may be a password); \"help\" lists the commands\n"},
        BadCase{
            "UnknownOnCommandLine",
            {"register", "a", ";", "frobnicate"},
            "",
            2,
            "",
            "sorv-host: unknown command (the word is not shown: it may be a "
            "password); \"help\" lists the commands\n"},
        BadCase{"UnknownSubCommand",
                {"pavlix", "frobnicate"},
                "",
                2,
                "",
                "sorv-host: unknown pavlix command (the word is not shown: it "
                "may be a password); one of text, flags or count\n"},
        BadCase{"WrongArguments",
                {},
                "snmp notify\n",
                2,
                "",
                "sorv-host: line 1: usage: snmp notify N\n"},
        BadCase{"NotANumber",
                {},
                "\nipp set copies two\n",
                2,
                "",
                "sorv-host: line 2: ipp set ATTRIBUTE N: \"two\" is not a "
                "32-bit whole number\n"},
        BadCase{"UnterminatedQuote",
                {},
                "get A\nset A=\"open\n",
                2,
                "",
                "sorv-host: line 2: unterminated \" quote\n"},
        BadCase{"BadOption",
                {"--trace", "7"},
                "",
                2,
                "",
                "sorv-host: --trace takes a level from 0 to 3, not \"7\" (see "
                "sorv-host --help)\n"},
        BadCase{"UnknownOption",
                {"-x", "get", "X"},
                "",
                2,
                "",
                "sorv-host: unknown option \"-x\" (see sorv-host --help)\n"},
        BadCase{"ScriptFileAndCommandWords",
                {"-f", "tour.txt", "get", "X"},
                "",
                2,
                "",
                "sorv-host: commands come either from --file or from the "
                "command line, not both (see sorv-host --help)\n"},
        BadCase{"UnknownFormat",
                {"--format", "yaml", "get", "X"},
                "",
                2,
                "",
                "sorv-host: --format takes text, tsv or json, not \"yaml\" "
                "(see sorv-host --help)\n"},
        // An option after a command is refused, never taken for a key.
        BadCase{"OptionAfterCommand",
                {"get", "X", "--data", "other"},
                "",
                2,
                "",
                "sorv-host: option \"--data\" after the command \"get\": "
                "options come before the commands (\"--\" before the "
                "commands passes such a word as it is) (see sorv-host "
                "--help)\n"},
        // A command that fails stops the script at its line.
        BadCase{"FailingCommand",
                {},
                "register a\nsnmp port 70000\nget X\n",
                1,
                "registered client a\n",
                "sorv-host: line 2: snmp port: the SNMP agent refused port "
                "70000; the port stays as it was\n"},
        // serve is in the list of commands, but stands alone.
        BadCase{"ServeAmongCommands",
                {"register", "a", ";", "serve"},
                "",
                2,
                "",
                "sorv-host: serve stands alone on the command line: sorv-host "
                "[OPTION...] serve [SERVE-OPTION...]\n"},
        BadCase{"UnregisterWithoutSession",
                {"unregister"},
                "",
                1,
                "",
                "sorv-host: unregister: no client is registered\n"},
        BadCase{"PasswordWithNoTerminal",
                {},
                "set ATTR_SNMP_ADMIN_PASSWORD\n",
                1,
                "",
                "sorv-host: line 1: set: cannot ask for the password of "
                "ATTR_SNMP_ADMIN_PASSWORD: there is no " kTerminalWord
                " to ask on; give it as ATTR_SNMP_ADMIN_PASSWORD=PASSWORD\n"}),
    [](const ::testing::TestParamInfo<BadCase>& info) {
      // GoogleTest puts this into the test's name, so each row's name must be unique and made of
      // letters, digits and underscores only.
      return std::string(info.param.name);
    });

#if !defined(_WIN32)
// The command comes from standard input and the password from the terminal, so the host must ask
// on the terminal itself. The password is typed once for each prompt, and the key is stored only
// when asking succeeded; without a terminal the same command fails, as the PasswordWithNoTerminal
// case shows.
TEST_F(HostTest, AsksForThePasswordOnTheTerminalWithoutEcho) {
  const ProcessResult run = runWithTerminal(
      hostPath(), {"--data", "data"}, work_.string(),
      "set ATTR_SNMP_ADMIN_PASSWORD\n",
      {"Password for ATTR_SNMP_ADMIN_PASSWORD: ", "The same again: "},
      kPassword);
  ASSERT_EQ(run.exitCode, 0) << run.err << run.terminal;
  EXPECT_EQ(run.out, "ATTR_SNMP_ADMIN_PASSWORD=(stored)\n");
  EXPECT_NE(run.terminal.find("The same again: "), std::string::npos)
      << run.terminal;
  // Everything that the terminal showed is searched, so this fails if echo was still on while the
  // password was typed.
  EXPECT_EQ(run.terminal.find(kPassword), std::string::npos) << run.terminal;
  const std::string store = fileText(data() / "settings.store");
  EXPECT_NE(store.find(hmacKey(kPassword)), std::string::npos);
  EXPECT_EQ(store.find(kPassword), std::string::npos);
}

TEST_F(HostTest, PromptEditsLinesAndKeepsAHistoryWithoutPasswords) {
  // This local name hides the fixture's helper of the same name for the rest of the test; here it
  // is the program's path.
  const std::string host = hostPath();
  const std::string up = "\x1b[A";  // the up-arrow key of a vt100
  // Each pair is a text to wait for and the keys to send once it appears. Waiting for the prompt
  // keeps the keys from arriving before the line editor is ready.
  const ProcessResult first = runAtTerminal(
      host, {"--data", "data"}, work_.string(),
      {{"sorv> ", "register alice\n"},
       {"sorv> ",
        std::string("set ATTR_SNMP_ADMIN_PASSWORD=") + kPassword + "\n"},
       {"sorv> ", "set ATTR_SNMP_SYS_NAME=\"printer 1\"\n"},
       // A password given to a misspelt key, and one typed at the prompt
       // by mistake: both fail, and a failed line is not kept.
       {"sorv> ", "set ATTR_SNMP_ADMN_PASSWRD=pancakes42\n"},
       {"sorv> ", "waffles42\n"},
       // One of lower-case letters only, written as a command word is.
       {"sorv> ", "quietriverstone\n"},
       // Edited: the cursor goes left over the "E" and the "M" goes in.
       {"sorv> ", "get ATTR_SNMP_SYS_NAE\x1b[DM\n"},
       {"sorv> ", up + "\n"},
       {"sorv> ", "quit\n"}});
  // Three of the lines fail, yet the session goes on to "quit" and ends with 0. At the prompt a
  // mistake does not end the run as it does in a script.
  ASSERT_EQ(first.exitCode, 0) << first.terminal;
  // A word that may be a password is not shown, even as a command.
  EXPECT_NE(
      first.terminal.find("unknown command (the word is not shown: it may be a "
                          "password); \"help\" lists the commands"),
      std::string::npos)
      << first.terminal;
  for (const char* typed : {"waffles42", "quietriverstone"}) {
    // Once, as the terminal echoed it.
    EXPECT_EQ(first.terminal.find(typed, first.terminal.find(typed) + 1),
              std::string::npos)
        << typed << ": " << first.terminal;
  }
  // The edited line ran, and the arrow key ran it once more.
  std::size_t shown = 0;
  // Each round goes on one character after the last hit. The terminal turns "\n" into "\r\n", and
  // the typed "set" line has quotes around the value, so only lines printed by the host are
  // counted.
  for (std::size_t at = 0;
       (at = first.terminal.find("ATTR_SNMP_SYS_NAME=printer 1\r\n", at)) !=
       std::string::npos;
       ++at) {
    ++shown;
  }
  // The third one depends on the failed lines staying out of the history and on the edited line
  // going in as it ran.
  EXPECT_EQ(shown, 3u) << first.terminal;  // set, get, and get again

  const fs::path history = data() / "history";
  const std::string kept = fileText(history);
  EXPECT_NE(kept.find("alice"), std::string::npos) << kept;
  EXPECT_NE(kept.find("ATTR_SNMP_SYS_NAME"), std::string::npos) << kept;
  EXPECT_EQ(kept.find(kPassword), std::string::npos) << kept;
  // The line that set the password did succeed, but it is left out whole, key and all, and not
  // kept with the value blanked.
  EXPECT_EQ(kept.find("PASSWORD"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("pancakes42"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("waffles42"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("quietriverstone"), std::string::npos) << kept;
  // The history is for its owner alone: read and write for the user, nothing for the group and
  // others. The mask leaves the special mode bits out of the comparison.
  EXPECT_EQ(fs::status(history).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // The next run starts with that history: two lines up is the "get".
  const ProcessResult second =
      runAtTerminal(host, {"--data", "data"}, work_.string(),
                    {{"sorv> ", up + up + "\n"}, {"sorv> ", "exit\n"}});
  ASSERT_EQ(second.exitCode, 0) << second.terminal;
  // The "get" was not typed in this session, so its output shows that the line came from the
  // history file and ran again.
  EXPECT_NE(second.terminal.find("ATTR_SNMP_SYS_NAME=printer 1\r\n"),
            std::string::npos)
      << second.terminal;
}

TEST_F(HostTest, TabAtThePromptCompletesTheTablesWords) {
  // One candidate goes in whole, with a blank after it; "KEY=" waits for
  // its value; several put in what they share, and a second TAB lists them.
  const ProcessResult run =
      runAtTerminal(hostPath(), {"--data", "data"}, work_.string(),
                    {{"sorv> ", "sn\tcha\t\n"},
                     {"sorv> ", "get ATTR_SNMP_SYS_LOC\t\n"},
                     {"sorv> ", "set ATTR_SNMP_SYS_CON\tdesk\n"},
                     {"sorv> ", "wsd k\t\t\x15quit\n"}});
  ASSERT_EQ(run.exitCode, 0) << run.terminal;
  EXPECT_NE(run.terminal.find("input channels on line: 2"), std::string::npos)
      << run.terminal;
  EXPECT_NE(run.terminal.find("ATTR_SNMP_SYS_LOCATION=\r\n"), std::string::npos)
      << run.terminal;
  EXPECT_NE(run.terminal.find("ATTR_SNMP_SYS_CONTACT=desk\r\n"),
            std::string::npos)
      << run.terminal;
  // Listed sorted.
  EXPECT_NE(run.terminal.find("key  keys"), std::string::npos) << run.terminal;
}
#endif

}  // namespace
}  // namespace varn::sorvhost::test
