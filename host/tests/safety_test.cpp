// The built host run as a process on a data folder that was tampered with,
// on output that cannot be written, and on values that hold control
// characters: each is a clear error or shown escaped, and what was in the
// data folder stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "host_folder_test.h"
#include "process.h"
#include "support/file_text.h"
#include "support/plants.h"

namespace varn::sorvhost::test {
namespace {

namespace fs = std::filesystem;

using sorvtest::writeText;

// A folder of the test's own with the data folder "data" in it, made by a
// first run.
class HostSafetyTest : public HostFolderTest {
 protected:
  HostSafetyTest() : HostFolderTest("host-safety") {}

  // The base SetUp may skip the test, and a skip there only ends that function, so it is checked
  // again before the host is started. The run then makes the data folder and stores the name
  // "first", which later tests read back as proof that nothing was changed. If this ASSERT fails,
  // the test body does not run.
  void SetUp() override {
    HostFolderTest::SetUp();
    if (IsSkipped()) return;
    const ProcessResult first = host({"set", "ATTR_SNMP_SYS_NAME=first"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
  }
};

#if !defined(_WIN32)
TEST_F(HostSafetyTest, OutputThatCannotBeWrittenFailsTheRun) {
  // The process helper sends standard output to ".stdout" in the working
  // folder: a link there makes it the full device.
  fs::remove(work_ / ".stdout");
  // /dev/full opens normally and fails each write with ENOSPC, so the host starts as usual and
  // meets the error only when its output is written out. create_symlink throws if the name already
  // exists, hence the remove before it.
  fs::create_symlink("/dev/full", work_ / ".stdout");
  const ProcessResult run = host({"get", "ATTR_SNMP_SYS_NAME"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("sorv-host: cannot write standard output"),
            std::string::npos)
      << run.err;
}
#endif

// `set` echoes a value as it was typed, control characters escaped; `get`
// escapes the backslash too, as `export` does, so that every line it prints
// reads back as one stored value only: the text "A\x01BC" and the bytes
// A, SOH, B, C print apart.
TEST_F(HostSafetyTest, ValuesWithControlCharactersShowAsOneLine) {
  const struct {
    std::string value;
    std::string echoed;  // by set
    std::string got;     // by get
  } cases[] = {
      {"a\nATTR_SNMP_SYS_NAME=forged", "a\\nATTR_SNMP_SYS_NAME=forged",
       "a\\nATTR_SNMP_SYS_NAME=forged"},
      {"tab\there\r", "tab\\there\\r", "tab\\there\\r"},
      {std::string("\x01\x1b[2J\x7f", 6), "\\x01\\x1B[2J\\x7F",
       "\\x01\\x1B[2J\\x7F"},
      {"back\\slash", "back\\slash", "back\\\\slash"},
      {"A\\x00BC", "A\\x00BC", "A\\\\x00BC"},
      {"A\\x01BC", "A\\x01BC", "A\\\\x01BC"},
      {"A\x01"
       "BC",
       "A\\x01BC", "A\\x01BC"},
  };
  for (const auto& c : cases) {
    const ProcessResult set =
        host({"set", "ATTR_SNMP_SYS_LOCATION=" + c.value});
    EXPECT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(set.out, "ATTR_SNMP_SYS_LOCATION=" + c.echoed + "\n");
    const ProcessResult get = host({"get", "ATTR_SNMP_SYS_LOCATION"});
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.out, "ATTR_SNMP_SYS_LOCATION=" + c.got + "\n");
    // The exact value, for programs.
    const ProcessResult json =
        host({"--format", "json", "get", "ATTR_SNMP_SYS_LOCATION"});
    EXPECT_EQ(json.out.find('\n'), json.out.size() - 1) << json.out;
  }
}

using sorvtest::Plant;
using sorvtest::plants;

TEST_F(HostSafetyTest, ANameInTheDataFolderThatIsNotARegularFileIsRefused) {
  const fs::path victim = work_ / "victim.txt";
  const std::string victimText = "someone else's file\n";
  for (const char* name : {"settings.store", "backends.conf"}) {
    const fs::path at = data() / name;
    // Kept so that the good file can be put back after each plant; otherwise one round's damage
    // would cause the refusal in the next.
    const std::string original = fileText(at);
    for (const Plant& plant : plants()) {
      SCOPED_TRACE(std::string(name) + ": " + plant.label);
      writeText(victim, victimText);
      fs::remove(at);
      if (!plant.make(at, victim)) {
#if defined(_WIN32)
        // Wine makes no symbolic links for a Windows program.
        std::cout << "[ NOT MADE ] " << plant.label << '\n';
        // The original was removed just above. Without putting it back, a last plant that cannot
        // be made would leave the next name's rounds and the final get without this file.
        writeText(at, original);
        continue;
#else
        FAIL() << "cannot be made";
#endif
      }
      // symlink_status looks at the planted object itself and not at what a link points to, so the
      // comparison after the run notices a link that was replaced by a regular file.
      const auto type = fs::symlink_status(at).type();
      const ProcessResult run = host({"set", "ATTR_SNMP_SYS_NAME=changed"});
      EXPECT_EQ(run.exitCode, 1) << run.err;
      EXPECT_EQ(run.out, "");
      // The message has to name the file as well as the kind of object found there, since both
      // names go through the same plants.
      EXPECT_NE(run.err.find(name), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(plant.words), std::string::npos) << run.err;
      EXPECT_EQ(fs::symlink_status(at).type(), type);
      EXPECT_EQ(fileText(victim), victimText);
      EXPECT_FALSE(fs::exists(victim.string() + ".missing"));
      // remove_all deletes a link without following it, so the victim survives, and it also copes
      // with a plant that is a folder.
      fs::remove_all(at);
      writeText(at, original);
    }
  }
  // The test rewrites settings.store only in the first name's rounds. In the backends.conf rounds
  // it leaves the store alone, so a refused set that had still written "changed" would show here.
  const ProcessResult after = host({"get", "ATTR_SNMP_SYS_NAME"});
  EXPECT_EQ(after.out, "ATTR_SNMP_SYS_NAME=first\n") << after.err;
}

#if !defined(_WIN32)
TEST_F(HostSafetyTest, TheHistoryIsNeverReadOrWrittenThroughALinkOrAFifo) {
  const fs::path at = data() / "history";
  const fs::path victim = work_ / "victim.txt";
  const std::string victimText = "someone else's file\n";
  // This local hides the fixture's host() for the rest of the test; the runs below go through
  // runAtTerminal, which needs the program's path.
  const std::string host = hostPath();
  for (const Plant& plant : plants()) {
    SCOPED_TRACE(plant.label);
    writeText(victim, victimText);
    // Mode 0644 is readable by group and others, so a host that narrowed the permissions of its
    // history file through a link would change the victim's mode, and the last check of the loop
    // would see it.
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write |
                                fs::perms::group_read | fs::perms::others_read);
    fs::remove_all(at);
    ASSERT_TRUE(plant.make(at, victim));
    const auto type = fs::symlink_status(at).type();
    // Both steps wait for the same prompt: the first types the get, the second types quit once the
    // prompt has come back. Standard error is the pseudo-terminal too, so the warnings are looked
    // for in run.terminal.
    const ProcessResult run = runAtTerminal(
        host, {"--data", "data"}, work_.string(),
        {{"sorv> ", "get ATTR_SNMP_SYS_NAME\n"}, {"sorv> ", "quit\n"}});
    // Unlike the store and the seed file, an unusable history does not stop the host: it warns,
    // still answers the get and ends with 0.
    EXPECT_EQ(run.exitCode, 0) << run.terminal;
    EXPECT_NE(run.terminal.find("history is "), std::string::npos)
        << run.terminal;
    EXPECT_NE(run.terminal.find(plant.words), std::string::npos)
        << run.terminal;
    EXPECT_NE(run.terminal.find("the prompt keeps no history in it"),
              std::string::npos)
        << run.terminal;
    EXPECT_NE(run.terminal.find("ATTR_SNMP_SYS_NAME=first"), std::string::npos)
        << run.terminal;
    EXPECT_EQ(fs::symlink_status(at).type(), type);
    EXPECT_EQ(fileText(victim), victimText);
    EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write |
                  fs::perms::group_read | fs::perms::others_read);
  }
  fs::remove_all(at);
}
#endif

#if !defined(_WIN32)
// A link to a folder elsewhere at any folder on the way to the web
// application: every run that writes refuses it by its path, and nothing is
// created, removed or replaced in the folder it points at; a run that only
// reads does not go there.
TEST_F(HostSafetyTest, AFolderLinkOnTheWayToTheWebApplicationIsRefused) {
  const fs::path elsewhere = work_ / "elsewhere";
  // Outermost folder first. Each round makes one of these the link, with real folders above it, so
  // the refusal is tested at several depths.
  const std::vector<std::string> components = {
      "drives", "drives/c/varn", "drives/c/varn/web/base/webapps",
      "drives/c/varn/web/base/webapps/StableWSDiscoveryEndpoint/WEB-INF"};
  for (const std::string& component : components) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"set", "ATTR_SNMP_SYS_LOCATION=x"},
          std::vector<std::string>{"wsd-off"},
          std::vector<std::string>{"get", "ATTR_SNMP_SYS_NAME"}}) {
      SCOPED_TRACE(component + ": " + args[0]);
      fs::remove_all(elsewhere);
      fs::create_directories(elsewhere);
      // wsd-off rewrites a file of this name in WEB-INF. With the last component linked here,
      // following the link would land on exactly this file.
      writeText(elsewhere / "web.xml", "<mine/>\n");
      const fs::path at = data() / component;
      fs::remove_all(at);
      // The remove_all of an outer component, or the end of the previous round, may have taken the
      // parents away, and the link cannot be made without them.
      fs::create_directories(at.parent_path());
      fs::create_directory_symlink(elsewhere, at);
      const ProcessResult run = host(args);
      if (args[0] == "get") {
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "ATTR_SNMP_SYS_NAME=first\n") << run.err;
      } else {
        EXPECT_EQ(run.exitCode, 1) << run.err;
        // The path in the message is that of the link itself, relative to the working folder, even
        // when the web application lies several folders deeper.
        EXPECT_NE(run.err.find("data/" + component +
                               " is a symbolic link, not a folder; it is "
                               "left as it is"),
                  std::string::npos)
            << run.err;
      }
      EXPECT_EQ(fileText(elsewhere / "web.xml"), "<mine/>\n");
      // Counts the entries: web.xml has to be the only one, so a file or folder created through
      // the link fails here even if web.xml is intact.
      EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere),
                              fs::directory_iterator()),
                1);
      // Takes away the link only, not the folder behind it.
      fs::remove(at);
    }
  }
  // Put back, the folders are made again and the host works.
  const ProcessResult after = host({"get", "ATTR_SNMP_SYS_NAME"});
  EXPECT_EQ(after.out, "ATTR_SNMP_SYS_NAME=first\n") << after.err;
}
#endif

TEST_F(HostSafetyTest, ADamagedStoreIsRefusedWithItsLineAndLeftAsItIs) {
  const fs::path store = data() / "settings.store";
  const std::string good = fileText(store);  // header, one entry, end line
  // The second line with its newline. If the first newline is at 12 and the second at 40, this is
  // substr(13, 28), which covers 13 to 40.
  const std::string entry =
      good.substr(good.find('\n') + 1,
                  good.find('\n', good.find('\n') + 1) - good.find('\n'));
  const struct {
    const char* label;
    std::string text;
    const char* words;
  } cases[] = {
      {"cut short", good.substr(0, good.size() - 10), ":3: the file ends"},
      {"an entry twice",
       good.substr(0, good.find('\n') + 1) + entry +
           good.substr(good.find('\n') + 1),
       ":3: a second plain entry for \"ATTR_SNMP_SYS_NAME\""},
      {"a plain password",
       "# velk store\nP\tATTR_SNMP_ADMIN_PASSWORD\tmaplesyrup\n",
       ":2: a plain entry for the password key"},
      {"too large",
       "# velk store\nP\tATTR_SNMP_SYS_NAME\t" + std::string(5u << 20, 'x') +
           "\n",
       "larger than the limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    writeText(store, c.text);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"get", "ATTR_SNMP_SYS_NAME"},
          std::vector<std::string>{"set", "ATTR_SNMP_SYS_NAME=changed"}}) {
      const ProcessResult run = host(args);
      EXPECT_EQ(run.exitCode, 1) << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err.find("settings.store"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("left as it is"), std::string::npos) << run.err;
      // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both texts on a failure, and
      // one case is over five megabytes.
      EXPECT_TRUE(fileText(store) == c.text);
    }
  }
}

TEST_F(HostSafetyTest, AnOversizedSeedFileIsRefused) {
  const fs::path seed = data() / "backends.conf";
  // The added line alone is 2 + 1048576 + 1 = 1048579 bytes, so the file exceeds the limit of
  // 1048576 whatever the seed held before.
  const std::string text =
      fileText(seed) + "# " + std::string(1u << 20, 'x') + "\n";
  writeText(seed, text);
  const ProcessResult run = host({"get", "ATTR_SNMP_SYS_NAME"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("backends.conf is larger than the limit of 1048576 "
                         "bytes"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(fileText(seed) == text);
}

TEST_F(HostSafetyTest, WsdOffNeedsARegularStandByCopyFirst) {
  const fs::path web = webInf() / "web.xml";
  const fs::path noWeb = webInf() / "noweb.xml";
  // On Windows C:\varn is the prefix's own, and earlier runs may have
  // switched the service off there already.
  const std::string webText = "<web-app>the service is on</web-app>\n";
  writeText(web, webText);
  const std::string noWebText = fileText(noWeb);
  // The checks below tell "switched off" from "left alone" by comparing web.xml with these two
  // texts, which proves nothing if they are equal.
  ASSERT_NE(webText, noWebText);
  // (A missing noweb.xml is written anew at the start of every run.)
  for (const Plant& plant : plants()) {
    SCOPED_TRACE(plant.label);
    fs::remove(noWeb);
    // The live web.xml serves as the victim here, so a plant that leads to it would offer the
    // running configuration as its own stand-by copy.
    if (!plant.make(noWeb, web)) {
#if defined(_WIN32)
      std::cout << "[ NOT MADE ] " << plant.label << '\n';
      continue;
#else
      FAIL() << "cannot be made";
#endif
    }
    const ProcessResult run = host({"wsd-off"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(plant.words), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the web service was not switched off"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(fileText(web), webText);
    fs::remove_all(noWeb);
  }
  // An empty file is regular and present, so neither the check for its kind nor the rewriting of a
  // missing copy applies; it has to be refused for its content, or web.xml would end up empty.
  writeText(noWeb, "");
  const ProcessResult empty = host({"wsd-off"});
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_NE(empty.err.find("noweb.xml is empty; the web service was not "
                           "switched off"),
            std::string::npos)
      << empty.err;
  EXPECT_EQ(fileText(web), webText);
  // With the real copy back, the same command succeeds and web.xml takes its text, so the refusals
  // above came from the state of noweb.xml alone.
  writeText(noWeb, noWebText);
  const ProcessResult run = host({"wsd-off"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(fileText(web), noWebText);
}

}  // namespace
}  // namespace varn::sorvhost::test

namespace varn::sorvhost::test {
namespace {

TEST_F(HostSafetyTest, PasswordsAreCountedInCharactersAndMayHoldNoControls) {
  // The control-character cases are 13 or 14 characters long, so the length rule cannot be what
  // refuses them.
  const struct {
    std::string password;
    const char* error;
  } cases[] = {
      // Seven characters in eight octets: short, though the key derivation
      // alone would take it.
      {"p\xC3\xA4sswor", "an SNMPv3 password has at least 8 characters"},
      {"seven!!", "an SNMPv3 password has at least 8 characters"},
      {"tab\tinside-it", "it holds a control character"},
      {"bell\x07inside-it", "it holds a control character"},
      {"del\x7Finside-it", "it holds a control character"},
  };
  for (const auto& c : cases) {
    const ProcessResult run =
        host({"set", "ATTR_SNMP_ADMIN_PASSWORD=" + c.password});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    // The first run stored only the system name, so the key must be absent from the store
    // altogether after each refusal.
    EXPECT_EQ(
        fileText(data() / "settings.store").find("ATTR_SNMP_ADMIN_PASSWORD"),
        std::string::npos);
  }
  // The other side of the limit: the two octets C3 A4 are one character, which makes eight
  // characters in nine octets.
  const ProcessResult eight =
      host({"set", "ATTR_SNMP_ADMIN_PASSWORD=p\xC3\xA4ssword"});
  EXPECT_EQ(eight.exitCode, 0) << eight.err;
}

}  // namespace
}  // namespace varn::sorvhost::test

namespace varn::sorvhost::test {
namespace {

TEST_F(HostSafetyTest, TheDemoChangesNothingOfTheUsersData) {
  const fs::path store = data() / "settings.store";
  const std::string storeText = fileText(store);
  const std::string webText = "<web-app>the service is on</web-app>\n";
  writeText(webInf() / "web.xml", webText);
  const ProcessResult run = host({"demo"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::string intro = "The tour works in a data folder of its own, ";
  // rfind with position 0 tests for a prefix. It is an ASSERT because substr below throws when the
  // output is shorter than the intro.
  ASSERT_EQ(run.out.rfind(intro, 0), 0u) << run.out;
  // The folder's path stands between the intro and the closing words. The intro has 44 characters,
  // so with the closing words at 60 this is substr(44, 16).
  const std::string where = run.out.substr(
      intro.size(), run.out.find(", removed at its end") - intro.size());
  EXPECT_EQ(where.rfind(fs::temp_directory_path().string(), 0), 0u) << where;
  // The path was printed by a run that has ended, so its absence now shows that the demo removed
  // its folder.
  EXPECT_FALSE(fs::exists(where)) << where;
  EXPECT_NE(run.out.find("ATTR_SNMP_CUSTOMER_PASSWORD=(stored)"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(fileText(store) == storeText);
  EXPECT_EQ(fileText(webInf() / "web.xml"), webText);
#if defined(_WIN32)
  EXPECT_NE(run.out.find("> wsd-off (not run)"), std::string::npos) << run.out;
#else
  EXPECT_NE(run.out.find("WSD-Print web service switched off"),
            std::string::npos)
      << run.out;
#endif
  // A surplus argument gives status 2, distinct from the 1 that the refusals in the other tests
  // end with.
  EXPECT_EQ(host({"demo", "now"}).exitCode, 2);
}

}  // namespace
}  // namespace varn::sorvhost::test
