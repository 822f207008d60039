// The built host run as a process through the steps of every day: the web
// service switched off and on again, settings through a pipe, the help of
// one command, and Ctrl-C and the history at the prompt.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_folder_test.h"
#include "process.h"

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace varn::sorvhost::test {
namespace {

namespace fs = std::filesystem;

class EverydayTest : public HostFolderTest {
 protected:
  EverydayTest() : HostFolderTest("sorv-everyday") {}

  // The names in the work folder but the process helper's own files.
  std::vector<std::string> workNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(work_)) {
      const std::string name = entry.path().filename().string();
      if (name != ".stdin" && name != ".stdout" && name != ".stderr") {
        names.push_back(name);
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

TEST_F(EverydayTest, WsdOnPutsBackTheDescriptorThatWsdOffReplaced) {
  // Whatever earlier runs left in the web application's folder goes.
  fs::create_directories(webInf());
  fs::remove(webInf() / "web.xml");
  ASSERT_EQ(host({"set", "ATTR_SNMP_SYS_NAME=n"}).exitCode, 0);
  const std::string seeded = fileText(webInf() / "web.xml");
  const std::string noWeb = fileText(webInf() / "noweb.xml");
  ASSERT_FALSE(seeded.empty());
  ASSERT_NE(seeded, noWeb);

  const ProcessResult off = host({"wsd-off"});
  ASSERT_EQ(off.exitCode, 0) << off.err;
  ASSERT_EQ(fileText(webInf() / "web.xml"), noWeb);

  const ProcessResult on = host({"wsd-on"});
  ASSERT_EQ(on.exitCode, 0) << on.err;
  EXPECT_EQ(on.out,
            "WSD-Print web service switched on: web.xml is as the host "
            "seeds it\n");
  EXPECT_EQ(fileText(webInf() / "web.xml"), seeded);
  EXPECT_EQ(fileText(webInf() / "noweb.xml"), noWeb);

  // Once more: nothing to do, and said so.
  const ProcessResult again = host({"wsd-on"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out.find("on already"), std::string::npos) << again.out;
  EXPECT_EQ(fileText(webInf() / "web.xml"), seeded);

  // A descriptor of someone's own is neither the seed nor the stand-by
  // copy: it stays as it is.
  const std::string own = "<web-app><!-- the site's own --></web-app>\n";
  std::ofstream(webInf() / "web.xml", std::ios::binary | std::ios::trunc)
      << own;
  const ProcessResult refused = host({"wsd-on"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("left as it is"), std::string::npos)
      << refused.err;
  EXPECT_EQ(fileText(webInf() / "web.xml"), own);

  // Gone altogether, it is written from the seed.
  fs::remove(webInf() / "web.xml");
  ASSERT_EQ(host({"wsd-on"}).exitCode, 0);
  EXPECT_EQ(fileText(webInf() / "web.xml"), seeded);
}

TEST_F(EverydayTest, ExportToStandardOutputImportsFromStandardInput) {
  ASSERT_EQ(host({"-q", "set", "ATTR_SNMP_SYS_CONTACT=Front desk",
                  "ATTR_SNMP_ADMIN_PASSWORD=maplesyrup"})
                .exitCode,
            0);
  ASSERT_EQ(host({"-q", "export", "--with-keys", "file.txt"}).exitCode, 0);
  const std::string file = fileText(work_ / "file.txt");
  ASSERT_NE(file.find("ATTR_SNMP_ADMIN_PASSWORD=key:"), std::string::npos);
  fs::remove(work_ / "file.txt");
  const std::vector<std::string> before = workNames();

  const struct {
    std::vector<std::string> args;
    const char* left;  // a line that the file holds, or not
    bool keys;
  } cases[] = {
      {{"export", "-"}, "ATTR_SNMP_SYS_CONTACT=Front desk", false},
      {{"export", "--with-keys", "-"},
       "ATTR_SNMP_SYS_CONTACT=Front desk",
       true},
      {{"--format", "json", "export", "--with-keys", "-"},
       "ATTR_SNMP_SYS_CONTACT=Front desk",
       true},
      {{"-q", "--format", "tsv", "export", "-", "--with-keys"},
       "ATTR_SNMP_SYS_CONTACT=Front desk",
       true},
  };
  for (const auto& c : cases) {
    const ProcessResult run = host(c.args);
    const std::string label = c.args[c.args.size() - 2];
    ASSERT_EQ(run.exitCode, 0) << label << run.err;
    // Standard output holds the file alone; no file is named "-".
    EXPECT_NE(run.out.find(c.left), std::string::npos) << run.out;
    EXPECT_EQ(
        run.out.find("ATTR_SNMP_ADMIN_PASSWORD=key:") != std::string::npos,
        c.keys)
        << run.out;
    if (c.keys) {
      EXPECT_EQ(run.out, file);
    }
    for (const std::string& line : linesOf(run.out)) {
      EXPECT_TRUE(line.empty() || line[0] == '#' ||
                  line.find('=') != std::string::npos)
          << line;
    }
    EXPECT_EQ(workNames(), before) << label;
    const bool quiet = c.args.front() == "-q";
    EXPECT_EQ(run.err.find("to standard output") != std::string::npos, !quiet)
        << run.err;
  }

  // Piped in, another data folder takes every setting.
  const ProcessResult imported =
      runProcess(hostPath(), {"--data", "other", "import", "--with-keys", "-"},
                 work_.string(), file);
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  EXPECT_NE(imported.out.find("imported 2 settings from standard input"),
            std::string::npos)
      << imported.out;
  const ProcessResult read =
      runProcess(hostPath(), {"--data", "other", "get"}, work_.string(), "");
  EXPECT_EQ(read.out,
            "ATTR_SNMP_ADMIN_PASSWORD=(stored)\n"
            "ATTR_SNMP_SYS_CONTACT=Front desk\n");
  // The same settings file's keys are those of the first folder.
  const ProcessResult back = runProcess(
      hostPath(), {"--data", "other", "-q", "export", "--with-keys", "-"},
      work_.string(), "");
  EXPECT_EQ(back.out, file);

  // A bad line names standard input, and nothing is written.
  const ProcessResult bad =
      runProcess(hostPath(), {"--data", "third", "import", "-"}, work_.string(),
                 "# sorv-host settings, format 1\nnonsense\n");
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("standard input:2:"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("nothing was imported"), std::string::npos) << bad.err;

  // Where standard input holds the commands, it is no settings file.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--data", "other"},
        std::vector<std::string>{"--data", "other", "-f", "-"}}) {
    const ProcessResult script =
        runProcess(hostPath(), args, work_.string(), "import -\n");
    EXPECT_EQ(script.exitCode, 1);
    EXPECT_NE(script.err.find("holds the commands here"), std::string::npos)
        << script.err;
  }
}

#if !defined(_WIN32)
TEST_F(EverydayTest, ExportWritesNoStoredKeyToATerminal) {
  ASSERT_EQ(host({"-q", "set", "ATTR_SNMP_ADMIN_PASSWORD=maplesyrup"}).exitCode,
            0);
  const ProcessResult run = runAtTerminal(
      hostPath(), {"--data", "data", "export", "--with-keys", "-"},
      work_.string(), {});
  EXPECT_EQ(run.exitCode, 1) << run.terminal;
  EXPECT_NE(run.terminal.find("does not write stored keys to a terminal"),
            std::string::npos)
      << run.terminal;
  EXPECT_EQ(run.terminal.find("key:"), std::string::npos) << run.terminal;
  EXPECT_FALSE(fs::exists(work_ / "-"));
}
#endif

#if !defined(_WIN32)
TEST_F(EverydayTest, ServeSaysSoWhenItsServingProgramIsMissing) {
  // sorv-host alone in a folder with its libraries but without
  // sorv-host-serve beside it.
  const fs::path alone = work_ / "alone";
  fs::create_directories(alone);
  const fs::path bin = fs::path(hostPath()).parent_path();
  fs::copy_file(hostPath(), alone / "sorv-host");
  for (const auto& entry : fs::directory_iterator(bin)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("lib", 0) == 0) {
      fs::create_symlink(entry.path(), alone / name);
    }
  }
  const ProcessResult commands =
      runProcess((alone / "sorv-host").string(), {"--data", "data", "keys"},
                 work_.string(), "");
  EXPECT_EQ(commands.exitCode, 0) << commands.err;
  const ProcessResult serve =
      runProcess((alone / "sorv-host").string(), {"--data", "data", "serve"},
                 work_.string(), "");
  EXPECT_EQ(serve.exitCode, 1) << serve.err;
  EXPECT_NE(serve.err.find("serve: cannot run " +
                           (alone / "sorv-host-serve").string()),
            std::string::npos)
      << serve.err;
}
#endif

TEST_F(EverydayTest, HelpOfOneCommandGivesUsageArgumentsAndAnExample) {
  const struct {
    std::vector<std::string> args;
    const char* usage;  // the first line
  } cases[] = {
      {{"help", "get"}, "Usage: get [KEY...]"},
      {{"get", "--help"}, "Usage: get [KEY...]"},
      {{"help", "snmp", "set"}, "Usage: snmp set NAME VALUE"},
      {{"snmp", "set", "--help"}, "Usage: snmp set NAME VALUE"},
      {{"help", "export"}, "Usage: export [--with-keys] FILE|-"},
      {{"help", "wsd-on"}, "Usage: wsd-on"},
      {{"-q", "help", "help"}, "Usage: help [COMMAND [SUB-COMMAND]]"},
  };
  for (const auto& c : cases) {
    const ProcessResult run = host(c.args);
    EXPECT_EQ(run.exitCode, 0) << c.usage << run.err;
    EXPECT_EQ(run.out.rfind(std::string(c.usage) + "\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\nArguments"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nExample:\n  sorv-host "), std::string::npos)
        << run.out;
  }
  // A group's help gives each of its sub-commands.
  const ProcessResult group = host({"snmp", "--help"});
  EXPECT_EQ(group.exitCode, 0);
  for (const char* usage : {"Usage: snmp alerts\n", "Usage: snmp port N\n"}) {
    EXPECT_NE(group.out.find(usage), std::string::npos) << group.out;
  }
  // Every command that completion offers has its help.
  const ProcessResult words = host({"--complete", ""});
  std::vector<std::string> names = linesOf(words.out);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "words");
  names.erase(names.begin());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << words.out;
  EXPECT_GT(names.size(), 15u);
  for (const std::string& name : names) {
    const ProcessResult run = host({"help", name});
    EXPECT_EQ(run.exitCode, 0) << name << run.err;
    EXPECT_EQ(run.out.rfind("Usage: " + name, 0), 0u) << run.out;
  }
  const ProcessResult unknown = host({"help", "frobnicate"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_NE(unknown.err.find("\"help\" lists the commands"), std::string::npos)
      << unknown.err;
  // The list and the program's help fit 80 columns.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"help"}, std::vector<std::string>{"--help"},
        std::vector<std::string>{"help", "export"},
        std::vector<std::string>{"help", "snmp"}}) {
    const ProcessResult run = host(args);
    ASSERT_EQ(run.exitCode, 0);
    for (const std::string& line : linesOf(run.out)) {
      EXPECT_LE(line.size(), 80u) << line;
    }
  }
  // --help describes serve with its three services.
  const ProcessResult help = host({"--help"});
  for (const char* service :
       {"an SNMP agent", "an IPP server", "a WSD-Print responder"}) {
    EXPECT_NE(help.out.find(service), std::string::npos) << service;
  }
}

TEST_F(EverydayTest, AnUnknownKeyPointsToTheKeysCommand) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"get", "ATTR_NO_SUCH_KEY"},
        std::vector<std::string>{"set", "ATTR_NO_SUCH_KEY=1"},
        std::vector<std::string>{"unset", "ATTR_NO_SUCH_KEY"}}) {
    const ProcessResult run = host(args);
    EXPECT_EQ(run.exitCode, 1) << args[0];
    EXPECT_NE(run.err.find("ATTR_NO_SUCH_KEY was not"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("\"keys\" lists the keys that can be set"),
              std::string::npos)
        << run.err;
  }
}

#if !defined(_WIN32)
TEST_F(EverydayTest, CtrlCAtThePromptClearsTheLineAndTheHistoryOutlivesAnyEnd) {
  // Ctrl-C drops the line being typed and gives a new prompt; each way out
  // leaves the lines that ran in the history, a signal's too.
  const struct {
    const char* label;
    std::string typed;  // at the last prompt
    int signal;         // sent at the last prompt, or 0
    bool clean;         // ends with exit status 0
  } ways[] = {
      {"quit", "quit\n", 0, true},
      {"end of input", "\x04", 0, true},
      {"SIGHUP: the terminal closed", "", SIGHUP, false},
      {"SIGTERM", "", SIGTERM, false},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.label);
    fs::remove_all(data());
    const int signal = way.signal;
    const ProcessResult run =
        runAtTerminal(hostPath(), {"--data", "data"}, work_.string(),
                      {{"sorv> ", "set ATTR_SNMP_SYS_LOCATION=kept\n"},
                       // Ctrl-C once the editor has the line (it echoed it).
                       {"sorv> ", "set ATTR_SNMP_SYS_NAME=dropped"},
                       {"=dropped", "\x03"},
                       {"sorv> ", "get ATTR_SNMP_SYS_LOCATION\n"},
                       {"sorv> ", way.typed, [signal](int pid) {
                          if (signal != 0) ::kill(pid, signal);
                        }}});
    if (way.clean) {
      EXPECT_EQ(run.exitCode, 0) << run.terminal;
      EXPECT_EQ(run.signal, 0) << run.terminal;
    }
    // The prompt stayed after Ctrl-C, and the next line ran.
    const std::size_t dropped = run.terminal.find("=dropped");
    ASSERT_NE(dropped, std::string::npos) << run.terminal;
    EXPECT_NE(run.terminal.find("ATTR_SNMP_SYS_LOCATION=kept\r\n", dropped),
              std::string::npos)
        << run.terminal;
    const std::string store = fileText(data() / "settings.store");
    EXPECT_NE(store.find("kept"), std::string::npos) << store;
    EXPECT_EQ(store.find("dropped"), std::string::npos) << store;
    // Both lines that ran, and not the one dropped (the file's blanks are
    // written \040).
    const std::vector<std::string> history =
        linesOf(fileText(data() / "history"));
    const auto has = [&history](const std::string& start) {
      return std::any_of(
          history.begin(), history.end(), [&start](const std::string& line) {
            return line.rfind(start, 0) == 0 &&
                   line.find("ATTR_SNMP_SYS_LOCATION") != std::string::npos;
          });
    };
    EXPECT_TRUE(has("set")) << fileText(data() / "history");
    EXPECT_TRUE(has("get")) << fileText(data() / "history");
    EXPECT_EQ(fileText(data() / "history").find("dropped"), std::string::npos);
  }
}

TEST_F(EverydayTest, CtrlCAtAPasswordPromptCancelsTheEntry) {
  const ProcessResult run =
      runAtTerminal(hostPath(), {"--data", "data"}, work_.string(),
                    {{"sorv> ", "set ATTR_SNMP_ADMIN_PASSWORD\n"},
                     {"Password for ATTR_SNMP_ADMIN_PASSWORD: ", "maple\x03"},
                     {"sorv> ", "get ATTR_SNMP_ADMIN_PASSWORD\n"},
                     {"sorv> ", "quit\n"}});
  EXPECT_EQ(run.signal, 0) << run.terminal;
  EXPECT_EQ(run.exitCode, 0) << run.terminal;
  EXPECT_NE(run.terminal.find("the password entry for "
                              "ATTR_SNMP_ADMIN_PASSWORD was cancelled; "
                              "nothing was stored"),
            std::string::npos)
      << run.terminal;
  EXPECT_NE(run.terminal.find("ATTR_SNMP_ADMIN_PASSWORD=(not set)"),
            std::string::npos)
      << run.terminal;
  // Echo came back on with the prompt.
  EXPECT_NE(run.terminal.find("get ATTR_SNMP_ADMIN_PASSWORD\r\n"),
            std::string::npos)
      << run.terminal;
  EXPECT_EQ(run.terminal.find("maple"), std::string::npos) << run.terminal;
}
#endif

}  // namespace
}  // namespace varn::sorvhost::test
