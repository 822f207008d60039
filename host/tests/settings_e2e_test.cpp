// The built host run as a process on the settings and the data folder:
// what a read leaves (nothing), unset, get of every setting, export and
// import, and the records and errors of the formats for programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host_folder_test.h"
#include "password/password.h"
#include "process.h"

namespace varn::sorvhost::test {
namespace {

namespace fs = std::filesystem;

// Starts the built host as a child process and checks its exit code, both output streams and the
// files it leaves in the test's work folder. Tests mostly share state between runs through the
// data folder on disk: one process writes settings and a later one reads them back, so what is
// checked has really been stored. The password here goes in through the command line or an import
// file; the tests then search output and files for it and for the key derived from it, to see
// where either may appear. The last part parses a table of the manual and holds the JSON records
// of a long command line against it.
constexpr const char* kPassword = "maplesyrup";

// Derives the stored form of a password with the library's own function, so a test can look for it
// in a store or an output. The buffer holds 33 characters: the 32 hex digits of an MD5 value and
// the closing zero. The check on the result is not fatal, so the caller goes on even after a
// failure here.
std::string keyOf(const char* password) {
  std::array<char, 33> key{};
  EXPECT_EQ(Password_to_HmacMd5Str(password, key.data(), key.size()), 0);
  return key.data();
}

// The names in `dir`, but the process helper's own files (".stdout"...).
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name != ".stdin" && name != ".stdout" && name != ".stderr") {
      names.push_back(name);
    }
  }
  // The order of a directory_iterator is unspecified, so the names are sorted to make the result
  // comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// Each line of `text` as JSON (a line that is not JSON fails the test).
std::vector<nlohmann::json> jsonLines(const std::string& text) {
  // A bad line is reported but does not end the loop: the good lines after it are still returned,
  // and the result is then shorter than the text. An empty line counts as bad, since it does not
  // parse, but the newline that ends the last record adds no line.
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    try {
      lines.push_back(nlohmann::json::parse(line));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not JSON: " << line << " (" << e.what() << ")";
    }
  }
  return lines;
}

// Fixture whose helpers run the host in the work folder. Tests that need a second data folder, or
// a fresh one for each case, name it through hostOn.
class SettingsTest : public HostFolderTest {
 protected:
  SettingsTest() : HostFolderTest("host-settings") {}

  // Runs the host with `args` on the data folder `folder` of the test's.
  ProcessResult hostOn(const std::string& folder,
                       std::vector<std::string> args) {
    // The option goes in front of the command words. A relative folder name is resolved by the
    // child against work_, its working directory, so "other" becomes work_ / "other". The
    // arguments are taken by value, so the caller's list stays as it was.
    args.insert(args.begin(), {"--data", folder});
    return runProcess(hostPath(), args, work_.string(), "");
  }

  // Sets the admin password, a contact and a location.
  void setSome() {
    // The location holds a real tab and a real backslash, so tests can tell the escaping of text,
    // JSON and export apart. The three keys are also not given in the order in which get lists
    // them.
    const ProcessResult set =
        host({"set", "ATTR_SNMP_SYS_CONTACT=Front desk",
              std::string("ATTR_SNMP_ADMIN_PASSWORD=") + kPassword,
              "ATTR_SNMP_SYS_LOCATION=a\tb\\c"});
    // A fatal check in a helper returns from the helper alone; the calling test still runs on.
    ASSERT_EQ(set.exitCode, 0) << set.err;
  }
};

TEST_F(SettingsTest, ReadOnlyCommandsLeaveNoTrace) {
  // The commands share one work folder, so a trace left by one also fails the ones after it. "ipp
  // set copies 2" belongs here although it sets something: the value lives in the process and is
  // not written to the data folder.
  const std::vector<std::vector<std::string>> reads = {
      {"help"},
      {"keys"},
      {"get"},
      {"get", "ATTR_SNMP_SYS_NAME", "ATTR_SNMP_ADMIN_PASSWORD"},
      {"--version"},
      {"-h"},
      {"serve", "--help"},
      {"snmp", "alerts", ";", "wsd", "status", ";", "ipp", "set", "copies",
       "2"},
      {"--complete", "--", "get", ""},
  };
  for (const auto& args : reads) {
    const ProcessResult run = host(args);
    EXPECT_EQ(run.exitCode, 0) << args[0] << run.err;
    EXPECT_EQ(run.err, "") << args[0];
    // The whole work folder is compared, not just the store, so even an empty data folder would
    // fail the check.
    EXPECT_EQ(namesIn(work_), std::vector<std::string>()) << args[0];
  }
  // The first command that writes makes the folder, and says so.
  const ProcessResult write = host({"get", ";", "set", "ATTR_SNMP_SYS_NAME=n"});
  ASSERT_EQ(write.exitCode, 0) << write.err;
  EXPECT_EQ(write.out, "no setting is set\nATTR_SNMP_SYS_NAME=n\n");
  // rfind with position 0 tests for a prefix: the message must come first on standard error, and
  // more lines may follow it.
  EXPECT_EQ(write.err.rfind("sorv-host: created the data folder data\n", 0), 0u)
      << write.err;
  EXPECT_TRUE(fs::exists(data() / "backends.conf"));
  EXPECT_TRUE(fs::exists(webInf() / "noweb.xml"));
}

#if !defined(_WIN32)
TEST_F(SettingsTest, APromptThatOnlyReadsLeavesNoTraceEitherNorAHistory) {
  // Each pair holds the prompt to wait for and the text typed after it.
  const ProcessResult run = runAtTerminal(
      hostPath(), {"--data", "data"}, work_.string(),
      {{"sorv> ", "get\n"}, {"sorv> ", "keys\n"}, {"sorv> ", "quit\n"}});
  ASSERT_EQ(run.exitCode, 0) << run.terminal;
  EXPECT_NE(run.terminal.find("no setting is set"), std::string::npos);
  // A history file kept in the data folder would need the folder to exist, so this one check
  // covers both the store and the history.
  EXPECT_FALSE(fs::exists(data()));
}
#endif

TEST_F(SettingsTest, WritesAfterTheDemoStillReachTheUsersStore) {
  // The first command makes the folder but writes no store; the tour
  // switches the store to its own and back.
  const ProcessResult run = host({"unset", "ATTR_SNMP_SYS_NAME", ";", "demo",
                                  ";", "set", "ATTR_SNMP_SYS_NAME=after"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // A second process reads the value, so it must come from the user's store on disk and not from
  // the memory of the first run.
  EXPECT_EQ(host({"get", "ATTR_SNMP_SYS_NAME"}).out,
            "ATTR_SNMP_SYS_NAME=after\n");
}

TEST_F(SettingsTest, SorvDataNamesTheDataFolderUnlessDataIsGiven) {
  // The variable stays set until the test ends, so the host processes started below all inherit
  // it.
  const ScopedVariable named("SORV_DATA", "from-variable");
  // Started through runProcess with no --data, as the option would win over the variable under
  // test.
  const ProcessResult set = runProcess(
      hostPath(), {"set", "ATTR_SNMP_SYS_NAME=v"}, work_.string(), "");
  ASSERT_EQ(set.exitCode, 0) << set.err;
  EXPECT_TRUE(fs::exists(work_ / "from-variable" / "backends.conf"));
  EXPECT_FALSE(fs::exists(work_ / "sorv-data"));
  // --data wins over it.
  const ProcessResult other = hostOn("other", {"get", "ATTR_SNMP_SYS_NAME"});
  // The empty value shows which folder was read: from-variable already holds "v" for this key.
  EXPECT_EQ(other.out, "ATTR_SNMP_SYS_NAME=\n");
  const ProcessResult back =
      runProcess(hostPath(), {"get"}, work_.string(), "");
  EXPECT_EQ(back.out, "ATTR_SNMP_SYS_NAME=v\n");
}

TEST_F(SettingsTest, UnsetRemovesSettingsAndStoredPasswords) {
  setSome();
  const ProcessResult unset =
      host({"unset", "ATTR_SNMP_SYS_CONTACT", "ATTR_SNMP_ADMIN_PASSWORD",
            "ATTR_SNMP_CUSTOMER_PASSWORD"});
  ASSERT_EQ(unset.exitCode, 0) << unset.err;
  EXPECT_EQ(unset.out,
            "ATTR_SNMP_SYS_CONTACT removed (was Front desk)\n"
            "ATTR_SNMP_ADMIN_PASSWORD removed (was stored)\n"
            "ATTR_SNMP_CUSTOMER_PASSWORD was not set\n");
  const ProcessResult get = host({"get"});
  EXPECT_EQ(get.out, "ATTR_SNMP_SYS_LOCATION=a\\tb\\\\c\n");
  // Another run reads both as not set.
  const ProcessResult keys = host({"--format", "tsv", "keys"});
  EXPECT_NE(keys.out.find("ATTR_SNMP_ADMIN_PASSWORD\tpassword\tfalse\n"),
            std::string::npos)
      << keys.out;
  EXPECT_NE(keys.out.find("ATTR_SNMP_SYS_CONTACT\tplain\tfalse\n"),
            std::string::npos)
      << keys.out;

  // A key the server does not serve, and a password given to unset, are
  // refused; the password is not shown.
  const ProcessResult refused = host(
      {"unset", "FOO", std::string("ATTR_SNMP_ADMIN_PASSWORD=") + kPassword});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("sorv-host: unset: FOO was not removed: the "
                             "server refused the key"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("ATTR_SNMP_ADMIN_PASSWORD=(hidden) was not "
                             "removed: a key name holds no \"=\""),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.err.find(kPassword), std::string::npos) << refused.err;
}

TEST_F(SettingsTest, GetWithoutKeysPrintsEverySettingThatIsSet) {
  setSome();
  const ProcessResult text = host({"get"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out,
            "ATTR_SNMP_ADMIN_PASSWORD=(stored)\n"
            "ATTR_SNMP_SYS_CONTACT=Front desk\n"
            "ATTR_SNMP_SYS_LOCATION=a\\tb\\\\c\n");
  const ProcessResult json = host({"--format", "json", "get"});
  const std::vector<nlohmann::json> records = jsonLines(json.out);
  ASSERT_EQ(records.size(), 3u) << json.out;
  EXPECT_EQ(records[0], nlohmann::json::parse(R"({"command":"get",
      "key":"ATTR_SNMP_ADMIN_PASSWORD","kind":"password","set":true})"));
  EXPECT_EQ(records[2].at("value"), "a\tb\\c");
  EXPECT_EQ(json.out.find(keyOf(kPassword)), std::string::npos);
}

TEST_F(SettingsTest, ExportAndImportTakeTheSettingsToAnotherDataFolder) {
  setSome();
  const std::string key = keyOf(kPassword);
  const ProcessResult plain = host({"export", "plain.txt"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  // The counts add up to the three settings of setSome: contact and location are exported and the
  // password key is left out.
  EXPECT_EQ(plain.out,
            "exported 2 settings to plain.txt (1 stored key left out: export "
            "--with-keys takes them)\n");
  const std::string plainText = fileText(work_ / "plain.txt");
  // The newline at the front of the searched text makes the match start at the beginning of a
  // line, so a key that merely ends in the same words would not pass.
  EXPECT_NE(plainText.find("\nATTR_SNMP_SYS_CONTACT=Front desk\n"),
            std::string::npos)
      << plainText;
  // In the file the value reads a\tb\\c. Export doubles the backslash, unlike get, so that import
  // can tell a tab from a backslash followed by a t.
  EXPECT_NE(plainText.find("\nATTR_SNMP_SYS_LOCATION=a\\tb\\\\c\n"),
            std::string::npos)
      << plainText;
  EXPECT_EQ(plainText.find(key), std::string::npos);
  EXPECT_EQ(plainText.find("ATTR_SNMP_ADMIN_PASSWORD="), std::string::npos);

  const ProcessResult keys = host({"export", "--with-keys", "keys.txt"});
  ASSERT_EQ(keys.exitCode, 0) << keys.err;
  const std::string keysText = fileText(work_ / "keys.txt");
  // The "key:" in front marks the value as a stored key. Import refuses a password line without
  // it, as the test of bad lines shows.
  EXPECT_NE(keysText.find("\nATTR_SNMP_ADMIN_PASSWORD=key:" + key + "\n"),
            std::string::npos)
      << keysText;
  for (const std::string& text : {plainText, keysText}) {
    EXPECT_EQ(text.find(kPassword), std::string::npos);
  }
#if !defined(_WIN32)
  for (const char* name : {"plain.txt", "keys.txt"}) {
    // The mask drops bits outside the usual nine permission bits and the set-id and sticky bits
    // are not of interest here beyond being absent; read and write for the owner is what must
    // remain, for the file without keys too.
    EXPECT_EQ(fs::status(work_ / name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << name;
  }
#endif

  // The file with keys goes in only with --with-keys; without, nothing.
  const ProcessResult without = hostOn("other", {"import", "keys.txt"});
  EXPECT_EQ(without.exitCode, 1);
  EXPECT_NE(without.err.find("keys.txt:4: ATTR_SNMP_ADMIN_PASSWORD: the file "
                             "holds stored password keys; import them with "
                             "--with-keys; nothing was imported"),
            std::string::npos)
      << without.err;
  // The check is on the store and not on the folder: a refused import may create the folder, but
  // no setting may reach it.
  EXPECT_FALSE(fs::exists(work_ / "other" / "settings.store"));
  const ProcessResult imported =
      hostOn("other", {"import", "keys.txt", "--with-keys"});
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  EXPECT_NE(imported.out.find("imported 3 settings from keys.txt\n"),
            std::string::npos)
      << imported.out;
  const ProcessResult there = hostOn("other", {"get"});
  // Text get prints a password as (stored), so equal output does not prove equal keys. The search
  // for the key in the raw store below does.
  EXPECT_EQ(there.out, host({"get"}).out);
  EXPECT_NE(fileText(work_ / "other" / "settings.store").find(key),
            std::string::npos);
}

TEST_F(SettingsTest, ImportOfAFileWithABadLineChangesNothing) {
  const ProcessResult set = host({"set", "ATTR_SNMP_SYS_NAME=before"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  const std::string header = "# sorv-host settings, format 1\n";
  const std::string good = "ATTR_SNMP_SYS_NAME=after\n";
  // Apart from the first, each case has a valid line ahead of the bad one. An import that applied
  // lines as it read them would already have changed the name to "after".
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"ATTR_SNMP_SYS_NAME=after\n",
       "bad.txt:1: not a settings file of export"},
      {header + good + "NOT_A_KEY=x\n",
       "bad.txt:3: NOT_A_KEY is not a key that can be set"},
      {header + good + good, "bad.txt:3: ATTR_SNMP_SYS_NAME stands twice"},
      {header + good + "ATTR_SNMP_SYS_LOCATION=a\\qb\n",
       "bad.txt:3: ATTR_SNMP_SYS_LOCATION: the value holds a backslash"},
      {header + good + "just words\n", "bad.txt:3: expected KEY=VALUE"},
      {header + good + "ATTR_SNMP_ADMIN_PASSWORD=" + kPassword + "\n",
       "bad.txt:3: ATTR_SNMP_ADMIN_PASSWORD: a password key's line holds its "
       "stored key"},
  };
  for (const auto& c : cases) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the host starts. Binary mode keeps the line ends as written, and trunc drops the text of the
    // case before.
    std::ofstream(work_ / "bad.txt", std::ios::binary | std::ios::trunc)
        << c.text;
    // --with-keys is given so that the case with a plain password is refused for the form of its
    // line and not for a missing option.
    const ProcessResult run = host({"import", "--with-keys", "bad.txt"});
    EXPECT_EQ(run.exitCode, 1) << c.text;
    EXPECT_NE(run.err.find("sorv-host: import: " + c.error), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("; nothing was imported"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find(kPassword), std::string::npos) << run.err;
    EXPECT_EQ(host({"get"}).out, "ATTR_SNMP_SYS_NAME=before\n") << c.text;
  }
}

TEST_F(SettingsTest, ExportReplacesAFileButNeverWritesThroughALink) {
  setSome();
  std::ofstream(work_ / "old.txt") << "old text\n";
#if !defined(_WIN32)
  // Gives the old file wider permissions (0744) than an export has, so the check below shows that
  // the export does not take them over.
  fs::permissions(work_ / "old.txt", fs::perms::owner_all |
                                         fs::perms::group_read |
                                         fs::perms::others_read);
#endif
  ASSERT_EQ(host({"export", "old.txt"}).exitCode, 0);
  EXPECT_EQ(fileText(work_ / "old.txt").rfind("# sorv-host settings", 0), 0u);
#if !defined(_WIN32)
  EXPECT_EQ(fs::status(work_ / "old.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(work_ / "target.txt") << "the link's target\n";
  // The target of a relative link is looked up from the folder of the link, so this points at
  // work_ / "target.txt".
  fs::create_symlink("target.txt", work_ / "link.txt");
  const ProcessResult link = host({"export", "link.txt"});
  EXPECT_EQ(link.exitCode, 1);
  EXPECT_NE(link.err.find("link.txt is a symbolic link, not a regular file"),
            std::string::npos)
      << link.err;
  EXPECT_EQ(fileText(work_ / "target.txt"), "the link's target\n");
#endif
  // A folder at the name is refused too, and no file is left beside it.
  fs::create_directory(work_ / "folder");
  EXPECT_EQ(host({"export", "folder"}).exitCode, 1);
  // Looks at the names left by all exports of this test, the successful one as well as the refused
  // ones.
  for (const std::string& name : namesIn(work_)) {
    EXPECT_EQ(name.find(".new-"), std::string::npos) << name;
  }
}

TEST_F(SettingsTest, ChangesReportWhatWasStoredAndTheValueBefore) {
  setSome();
  // One process runs the whole chain, so a later command sees what an earlier one changed: the
  // second "snmp set sysName" must report "p" as the previous value, and export must count the
  // name set that way.
  const ProcessResult run = host({"--format",
                                  "json",
                                  "set",
                                  "ATTR_SNMP_SYS_CONTACT=Desk 2",
                                  "ATTR_SNMP_ADMIN_PASSWORD=pancakes42",
                                  ";",
                                  "unset",
                                  "ATTR_SNMP_SYS_LOCATION",
                                  ";",
                                  "ipp",
                                  "set",
                                  "copies",
                                  "3",
                                  ";",
                                  "snmp",
                                  "set",
                                  "sysName",
                                  "p",
                                  ";",
                                  "snmp",
                                  "set",
                                  "sysName",
                                  "q",
                                  ";",
                                  "wsd",
                                  "discovery",
                                  "off",
                                  ";",
                                  "wsd",
                                  "interval",
                                  "30",
                                  ";",
                                  "snmp",
                                  "port",
                                  "1162",
                                  ";",
                                  "export",
                                  "e.txt"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<nlohmann::json> records = jsonLines(run.out);
  // The password's record has neither value nor previous, only the two flags, so a replaced
  // password shows in no field.
  const std::vector<nlohmann::json> expected = {
      nlohmann::json::parse(R"({"command":"set","key":"ATTR_SNMP_SYS_CONTACT",
          "kind":"plain","set":true,"was_set":true,"value":"Desk 2",
          "previous":"Front desk"})"),
      nlohmann::json::parse(R"({"command":"set",
          "key":"ATTR_SNMP_ADMIN_PASSWORD","kind":"password","set":true,
          "was_set":true})"),
      nlohmann::json::parse(R"({"command":"unset",
          "key":"ATTR_SNMP_SYS_LOCATION","kind":"plain","set":false,
          "was_set":true,"value":"","previous":"a\tb\\c"})"),
      nlohmann::json::parse(R"({"command":"ipp set","attribute":"copies",
          "value":3,"previous":0})"),
      nlohmann::json::parse(R"({"command":"snmp set","name":"sysName",
          "value":"p","previous":""})"),
      nlohmann::json::parse(R"({"command":"snmp set","name":"sysName",
          "value":"q","previous":"p"})"),
      nlohmann::json::parse(R"({"command":"wsd discovery","discovery":false})"),
      nlohmann::json::parse(R"({"command":"wsd interval","seconds":30,
          "previous":60})"),
      nlohmann::json::parse(R"({"command":"snmp port","port":1162})"),
      // ATTR_SNMP_SYS_CONTACT, and ATTR_SNMP_SYS_NAME, which is sysName.
      nlohmann::json::parse(R"({"command":"export","file":"e.txt",
          "settings":2,"keys":0,"keys_left_out":1})"),
  };
  // Comparing the lists as a whole also catches a missing, extra or misplaced record. The order of
  // members inside an object does not count in this JSON type; the schema test checks that.
  EXPECT_EQ(records, expected) << run.out;
  EXPECT_EQ(run.out.find("pancakes42"), std::string::npos);
  // The derived key must stay out of the output as well, not just the password itself.
  EXPECT_EQ(run.out.find(keyOf("pancakes42")), std::string::npos);
  // Quiet drops messages, never records; text keeps its lines for people.
  const ProcessResult quiet =
      host({"-q", "--format", "tsv", "ipp", "set", "copies", "4"});
  // The columns are the name, the new value and the one before. That one is 0 although the run
  // above set 3, because ipp values do not outlast a process.
  EXPECT_EQ(quiet.out, "copies\t4\t0\n");
  const ProcessResult text = host({"ipp", "set", "copies", "4"});
  EXPECT_EQ(text.out, "copies=4 (was 0)\n");
}

#if !defined(_WIN32)
// A write whose rename was done but whose folder flush failed (the store's
// VELK_FAIL_FOLDER_SYNC=1) is said to be stored but perhaps not durable,
// in text and in json, with exit 1; a later get finds it. Only a write that
// makes a new file renames: a small plain change is appended and flushed.
TEST_F(SettingsTest, AWriteWhoseFolderFlushFailedIsStoredButMayNotBeDurable) {
  const std::string password =
      std::string("ATTR_SNMP_ADMIN_PASSWORD=") + kPassword;
  const char* const other = "pancakes42";
  const struct {
    const char* label;
    std::vector<std::string> before;  // run first, the flushes working
    std::vector<std::string> args;    // run with every folder flush failing
    int exitCode;
    const char* said;              // how the error starts; nullptr for no error
    std::vector<std::string> get;  // run at the end
    const char* got;               // its standard output
    std::string kept;              // in the store at the end, or ""
  } cases[] = {
      {"the first write of a new store",
       {},
       {"set", "ATTR_SNMP_SYS_NAME=printer 1"},
       1,
       "set: ATTR_SNMP_SYS_NAME is stored but may not be durable: ",
       {"get", "ATTR_SNMP_SYS_NAME"},
       "ATTR_SNMP_SYS_NAME=printer 1\n",
       ""},
      {"a password that replaces a stored key, in json",
       {"set", password},
       {"--format", "json", "set",
        std::string("ATTR_SNMP_ADMIN_PASSWORD=") + other},
       1,
       "ATTR_SNMP_ADMIN_PASSWORD is stored but may not be durable: ",
       {"--format", "json", "get", "ATTR_SNMP_ADMIN_PASSWORD"},
       R"({"command":"get","key":"ATTR_SNMP_ADMIN_PASSWORD",)"
       R"("kind":"password","set":true})"
       "\n",
       keyOf(other)},
      {"a stored password removed",
       {"set", password},
       {"unset", "ATTR_SNMP_ADMIN_PASSWORD"},
       1,
       "unset: ATTR_SNMP_ADMIN_PASSWORD is removed but may not be durable: ",
       {"--format", "json", "get", "ATTR_SNMP_ADMIN_PASSWORD"},
       R"({"command":"get","key":"ATTR_SNMP_ADMIN_PASSWORD",)"
       R"("kind":"password","set":false})"
       "\n",
       ""},
      {"a plain value appended, no rename",
       {"set", "ATTR_SNMP_SYS_NAME=a"},
       {"set", "ATTR_SNMP_SYS_NAME=b"},
       0,
       nullptr,
       {"get", "ATTR_SNMP_SYS_NAME"},
       "ATTR_SNMP_SYS_NAME=b\n",
       ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets its own folder, data-1 to data-4, so none finds the store of another and the
    // first one really starts without a store.
    const std::string folder = "data-" + std::to_string(++n);
    if (!c.before.empty()) {
      const ProcessResult before = hostOn(folder, c.before);
      ASSERT_EQ(before.exitCode, 0) << before.err;
    }
    ProcessResult run;
    {
      // The inner scope limits the variable to this one run; the get at the end runs with working
      // flushes and reads what is on disk.
      const ScopedVariable failing("VELK_FAIL_FOLDER_SYNC", "1");
      run = hostOn(folder, c.args);
    }
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    const std::string durable =
        "but may not be durable: a crash of the system may lose it";
    // The appended change has no rename and so no folder flush that could fail: it must succeed
    // without a word on standard error.
    if (c.said == nullptr) {
      EXPECT_EQ(run.err, "");
    } else if (c.args[0] == "--format") {
      // The stored record on standard output, the error object after.
      const std::vector<nlohmann::json> records = jsonLines(run.out);
      // The record of the change is still printed although the run ends with exit 1: the value was
      // stored, and only its durability is in doubt.
      ASSERT_EQ(records.size(), 1u) << run.out;
      EXPECT_EQ(records[0]["set"], true);
      EXPECT_EQ(records[0]["was_set"], true);
      const std::vector<nlohmann::json> errors = jsonLines(run.err);
      ASSERT_FALSE(errors.empty()) << run.err;
      // Other messages may stand before it on standard error, so the last object is taken as the
      // error.
      const nlohmann::json& error = errors.back();
      EXPECT_EQ(error["error"], "failed") << error;
      EXPECT_EQ(error["command"], "set") << error;
      const std::string message = error["message"];
      EXPECT_EQ(message.rfind(c.said, 0), 0u) << message;
      EXPECT_NE(message.find(durable), std::string::npos) << message;
      EXPECT_NE(message.find("; stored: ATTR_SNMP_ADMIN_PASSWORD"),
                std::string::npos)
          << message;
    } else {
      // The change is said as done, and the last line says the rest.
      EXPECT_EQ(
          run.out,
          c.args[1] + (c.args[0] == "set" ? "\n" : " removed (was stored)\n"));
      // Finds where the last line starts. The search begins at size - 2 to step over the newline
      // that ends the text: in "a\nb\n" it finds index 1, and the line starts at 2. With a single
      // line nothing is found and the whole text is taken.
      const std::size_t last = run.err.rfind('\n', run.err.size() - 2);
      EXPECT_EQ(run.err.substr(last == std::string::npos ? 0 : last + 1)
                    .rfind(std::string("sorv-host: ") + c.said, 0),
                0u)
          << run.err;
      EXPECT_NE(run.err.find(durable), std::string::npos) << run.err;
    }
    const ProcessResult get = hostOn(folder, c.get);
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.out, c.got);
    if (!c.kept.empty()) {
      // Neither output shows which key is stored, so the store file itself is searched for the key
      // of the new password.
      EXPECT_NE(fileText(work_ / folder / "settings.store").find(c.kept),
                std::string::npos);
    }
  }
}
#endif

TEST_F(SettingsTest, JsonErrorsAreObjectsWithAStableErrorCode) {
  std::ofstream(work_ / "script.txt") << "register a\nfrobnicate\n";
  // The exit codes pair with the error codes: 2 with usage, 1 with failed, 3 with library.
  const struct {
    std::vector<std::string> args;
    int exitCode;
    nlohmann::json error;  // the last line of standard error
  } cases[] = {
      {{"frobnicate"},
       2,
       {{"error", "usage"},
        {"message",
         "unknown command (the word is not shown: it may be a password); "
         "\"help\" lists the commands"}}},
      {{"-f", "script.txt"},
       2,
       {{"error", "usage"},
        {"message",
         "unknown command (the word is not shown: it may be a password); "
         "\"help\" lists the commands"},
        {"file", "script.txt"},
        {"line", 2}}},
      {{"--trace", "7", "get"},
       2,
       {{"error", "usage"},
        {"message",
         "--trace takes a level from 0 to 3, not \"7\" (see sorv-host "
         "--help)"}}},
      {{"snmp", "port", "70000"},
       1,
       {{"error", "failed"},
        {"message",
         "the SNMP agent refused port 70000; the port stays as it was"},
        {"command", "snmp port"}}},
      {{"--library", "no-such-library", "get"}, 3, {{"error", "library"}}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--format", "json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult run = host(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args[0] << run.err;
    const std::vector<nlohmann::json> lines = jsonLines(run.err);
    ASSERT_FALSE(lines.empty()) << c.args[0];
    nlohmann::json last = lines.back();
    // The library's message names the system's reason: only its start.
    if (c.error.size() == 1) last.erase("message");
    // An exact comparison: a member that is not expected, such as a file or line where there was
    // no script, fails as well.
    EXPECT_EQ(last, c.error) << run.err;
  }
  // Messages and the server's events are JSON on standard error too.
  const ProcessResult events =
      host({"--format", "json", "register", "a", ";", "get", "FOO"});
  const std::vector<nlohmann::json> lines = jsonLines(events.err);
  // Register gives one line, and the refused get gives two: the event of the server and then the
  // error of the command.
  ASSERT_EQ(lines.size(), 3u) << events.err;
  EXPECT_EQ(lines[0], nlohmann::json({{"message", "registered client a"}}));
  EXPECT_EQ(lines[1].at("event"), 11504);
  EXPECT_EQ(lines[2].at("error"), "failed");
  EXPECT_EQ(lines[2].at("command"), "get");
}

// The schema table of docs/sorv-host.md ("Output for programs"): for each
// command its fields, in order, and how many of them every item has (the
// fields from the first one said to be for some items "only" may be left
// out).
struct Documented {
  // The names stand in the order of the table, and required counts from the front, so the optional
  // fields are the tail of the list.
  std::vector<std::string> fields;
  std::size_t required = 0;
};

// The `quoted` words of `cell` outside parentheses, each with the text that
// follows it up to the next such word.
std::vector<std::pair<std::string, std::string>> quotedWords(
    const std::string& cell) {
  // For the cell "`key`, `value` (only for `plain`)" the result is key with ", " and value with "
  // (only for `plain`)". The word in parentheses becomes part of the text after value and no entry
  // of its own.
  std::vector<std::pair<std::string, std::string>> words;
  int depth = 0;
  for (std::size_t i = 0; i < cell.size(); ++i) {
    const char c = cell[i];
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == '`') {
      const std::size_t end = cell.find('`', i + 1);
      // A backtick without a partner ends the scan; the words found so far are kept.
      if (end == std::string::npos) break;
      if (depth == 0) {
        words.push_back({cell.substr(i + 1, end - i - 1), std::string()});
      } else if (!words.empty()) {
        words.back().second += cell.substr(i, end - i + 1);
      }
      // Jumps to the closing backtick, which the loop's own step then passes. Parentheses inside a
      // quoted word are skipped this way and do not change the depth.
      i = end;
      continue;
    }
    // Text before the first quoted word belongs to no word and is dropped.
    if (!words.empty()) words.back().second += c;
  }
  return words;
}

std::map<std::string, Documented> documentedSchema() {
  // Reads the manual at the path given by the macro. If the page cannot be read, the result is an
  // empty map, which the size check of the calling test catches.
  std::ifstream page(SORV_HOST_MANUAL);
  EXPECT_TRUE(page.good()) << SORV_HOST_MANUAL;
  std::map<std::string, Documented> schema;
  std::string line;
  bool inside = false;
  while (std::getline(page, line)) {
    if (line.rfind("| Command | Fields of each item", 0) == 0) {
      inside = true;
      continue;
    }
    if (!inside || line.rfind("|---", 0) == 0) continue;
    // The first line that is not a table row ends the table, so later tables of the page are not
    // read.
    if (line.empty() || line[0] != '|') break;
    // Splits the row at the bar between its cells, starting at 1 to pass the leading one. In "|
    // `a` | `b`, `c` |" middle is 5: the first cell is the 4 characters from 1, the second starts
    // at 8 and stops before the closing bar.
    const std::size_t middle = line.find(" | ", 1);
    if (middle == std::string::npos) continue;
    Documented documented;
    // npos stands for "no optional field met yet", so that just the first field described with
    // "only" sets the count. With key, kind and value (only for some), required becomes 2 and an
    // item may have 2 or 3 fields.
    documented.required = std::string::npos;
    for (const auto& [field, said] :
         quotedWords(line.substr(middle + 3, line.size() - middle - 4))) {
      if (said.find("only") != std::string::npos &&
          documented.required == std::string::npos) {
        documented.required = documented.fields.size();
      }
      documented.fields.push_back(field);
    }
    if (documented.required == std::string::npos) {
      documented.required = documented.fields.size();
    }
    // A row may name several commands; each gets the same list of fields.
    for (const auto& command : quotedWords(line.substr(1, middle - 1))) {
      schema[command.first] = documented;
    }
  }
  return schema;
}

TEST_F(SettingsTest, JsonItemsHaveTheFieldsOfTheDocumentedSchema) {
  const std::map<std::string, Documented> schema = documentedSchema();
  ASSERT_GE(schema.size(), 25u);
  const std::string line =
      "set ATTR_SNMP_SYS_NAME=n ATTR_SNMP_ADMIN_PASSWORD=maplesyrup ; get ; "
      "get ATTR_SNMP_SYS_NAME ATTR_SNMP_ADMIN_PASSWORD ; keys ; export "
      "--with-keys e.txt ; import --with-keys e.txt ; unset "
      "ATTR_SNMP_SYS_NAME ; snmp alerts ; snmp channels ; snmp set sysName "
      "x ; snmp get sysName ; snmp vars ; snmp port 1162 ; snmp listen ; "
      "snmp notify 3 ; ipp set copies 2 ; pavlix text ; pavlix flags ; "
      "pavlix count 4 ; wsd discovery on ; wsd status ; wsd set model m ; "
      "wsd get model ; wsd keys ; wsd find mo ; wsd key 0 ; wsd interval 30";
  // snmp alerts prints an item per alert: the list needs one.
  fs::create_directories(data());
  std::ofstream(data() / "backends.conf")
      << "alert = 7 | critical | none | input | Tray 1 open\n";
  std::vector<std::string> args = {"--format", "json"};
  std::istringstream words(line);
  for (std::string word; words >> word;) args.push_back(word);
  const ProcessResult run = host(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::set<std::string> seen;
  std::istringstream lines(run.out);
  for (std::string text; std::getline(lines, text);) {
    // In the order of the line.
    const nlohmann::ordered_json record = nlohmann::ordered_json::parse(text);
    const std::string command = record.at("command");
    seen.insert(command);
    const auto found = schema.find(command);
    ASSERT_NE(found, schema.end()) << "not in the schema: " << record;
    std::vector<std::string> fields;
    for (const auto& member : record.items()) {
      if (member.key() != "command") fields.push_back(member.key());
    }
    const Documented& documented = found->second;
    EXPECT_GE(fields.size(), documented.required) << record;
    EXPECT_LE(fields.size(), documented.fields.size()) << record;
    fields.resize(std::min(fields.size(), documented.fields.size()));
    EXPECT_TRUE(
        std::equal(fields.begin(), fields.end(), documented.fields.begin()))
        << record;
  }
  // Every command of the table printed an item.
  for (const auto& [command, documented] : schema) {
    EXPECT_EQ(seen.count(command), 1u) << command << " printed no item";
  }
}

}  // namespace
}  // namespace varn::sorvhost::test
