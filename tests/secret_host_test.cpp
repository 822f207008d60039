// Secrets through the host program: the built sorv-host runs as a separate
// process, with every trace record on (--trace 3), on scripts that store,
// refuse and read SNMPv3 passwords. Nothing it prints, on standard output,
// standard error or its terminal, holds a password, its base64 form or its
// hashed key; the store's file holds the key and never the password.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#endif

#include "host_folder_test.h"
#include "process.h"
#include "support/base64.h"
#include "support/file_text.h"
#include "support/hashed_key.h"
#include "support/require_all.h"

namespace {

namespace fs = std::filesystem;
using varn::sorvhost::test::ProcessResult;

const std::string kPassword = "Sentinel-Pa55word-Hq4w";
const std::string kOther = "Other-Sentinel-9vTk";
const std::string kShortPassword = "Sh0rt!y";
// Written as a command word is (lower-case letters only), so an error could
// take it for one.
const std::string kWordPassword = "quietmaplesyrup";

std::vector<std::string> secrets() {
  return {kPassword,
          sorvtest::base64Encode(kPassword),
          sorvtest::hashedKey(kPassword),
          kOther,
          sorvtest::base64Encode(kOther),
          sorvtest::hashedKey(kOther),
          kShortPassword,
          sorvtest::base64Encode(kShortPassword)};
}

using sorvtest::fileText;

// The host run as a process in a folder of the test's own.
class SecretHostTest : public varn::sorvhost::test::HostFolderTest {
 protected:
  SecretHostTest() : HostFolderTest("secret-host") {}

  // Runs a script with every trace record on.
  ProcessResult run(const std::string& script) {
    return host({"--trace", "3"}, script);
  }

  static void expectNoSecret(const ProcessResult& result) {
    for (const auto& secret : secrets()) {
      EXPECT_EQ(result.out.find(secret), std::string::npos)
          << "standard output shows a secret:\n"
          << result.out;
      EXPECT_EQ(result.err.find(secret), std::string::npos)
          << "standard error shows a secret:\n"
          << result.err;
      EXPECT_EQ(result.terminal.find(secret), std::string::npos)
          << "the terminal shows a secret:\n"
          << result.terminal;
    }
  }
};

TEST_F(SecretHostTest, NothingPrintedHoldsASecret) {
  // In order, on one data folder: passwords stored (one given in quotes)
  // and read back; one under a key that the catalogue does not list, and
  // one too short, each refused (a script stops at its first failure); then
  // all read back in a later run.
  const struct {
    std::string script;
    bool succeeds;
    bool refusedUnrun = false;  // refused before anything runs: no trace
  } runs[] = {
      {"register alice\n"
       "set ATTR_SNMP_ADMIN_PASSWORD=" +
           kPassword +
           "\n"
           "set \"ATTR_SNMP_CUSTOMER_PASSWORD=" +
           kOther +
           "\" ATTR_SNMP_SYS_NAME=printer\n"
           "get ATTR_SNMP_ADMIN_PASSWORD ATTR_SNMP_CUSTOMER_PASSWORD "
           "ATTR_SNMP_SYS_NAME\n",
       true},
      {"set X_ATTR_SNMP_ADMIN_PASSWORD=" + kPassword + "\n", false},
      {"set ATTR_SNMP_CUSTOMER_PASSWORD=" + kShortPassword + "\n", false},
      // The key that the catalogue does not list is refused here too.
      {"get ATTR_SNMP_ADMIN_PASSWORD ATTR_SNMP_CUSTOMER_PASSWORD "
       "X_ATTR_SNMP_ADMIN_PASSWORD\n",
       false},
      // A password where no command takes it is refused without echoing it.
      {"ATTR_SNMP_ADMIN_PASSWORD=" + kPassword + "\n", false, true},
      {"snmp ATTR_SNMP_ADMIN_PASSWORD=" + kPassword + "\n", false, true},
      {"get ATTR_SNMP_ADMIN_PASSWORD=" + kPassword + "\n", false},
      // A blank for the "=": the usage error does not show the password.
      {"set ATTR_SNMP_ADMIN_PASSWORD " + kPassword + "\n", false, true},
      {"set ATTR_SNMP_SYS_NAME=x " + kPassword + "\n", false, true},
      // Typed as a command or a sub-command, it is not echoed either.
      {kPassword + "\n", false, true},
      {"snmp " + kPassword + "\n", false, true},
  };
  for (const auto& each : runs) {
    SCOPED_TRACE(each.script);
    const ProcessResult result = run(each.script);
    EXPECT_EQ(result.exitCode == 0, each.succeeds) << result.err;
    // The trace records are there, so their silence about secrets counts.
    if (!each.refusedUnrun) {
      EXPECT_NE(result.err.find("[SORV]"), std::string::npos) << result.err;
    }
    expectNoSecret(result);
  }

  const std::string store = fileText(work_ / "data" / "settings.store");
  EXPECT_NE(store.find(sorvtest::hashedKey(kPassword)), std::string::npos);
  EXPECT_NE(store.find(sorvtest::hashedKey(kOther)), std::string::npos);
  for (const auto& password : {kPassword, kOther, kShortPassword}) {
    EXPECT_EQ(store.find(password), std::string::npos);
    EXPECT_EQ(store.find(sorvtest::base64Encode(password)), std::string::npos);
  }
}

TEST_F(SecretHostTest, APasswordTypedAtTheTerminalIsNotShown) {
#if defined(_WIN32)
  GTEST_SKIP() << "the host's terminal is a pseudo-terminal, which the "
                  "Windows build cannot give it";
#else
  const ProcessResult typed = varn::sorvhost::test::runWithTerminal(
      hostPath(), {"--data", "data", "--trace", "3"}, work_.string(),
      "set ATTR_SNMP_ADMIN_PASSWORD\nget ATTR_SNMP_ADMIN_PASSWORD\n",
      {"Password for ATTR_SNMP_ADMIN_PASSWORD: ", "The same again: "},
      kPassword);
  ASSERT_EQ(typed.exitCode, 0) << typed.err << typed.terminal;
  EXPECT_NE(typed.terminal.find("The same again: "), std::string::npos)
      << typed.terminal;
  expectNoSecret(typed);
#endif
}

#if !defined(_WIN32)
using varn::sorvhost::test::TerminalStep;

const std::string kAdminPrompt = "Password for ATTR_SNMP_ADMIN_PASSWORD: ";
const std::string kCustomerPrompt =
    "Password for ATTR_SNMP_CUSTOMER_PASSWORD: ";
const std::string kAgainPrompt = "The same again: ";
const std::string kCommandPrompt = "sorv> ";

// The text of every readable mapping of process `pid`'s memory, and which
// mapping each part came from; empty when it cannot be read (which needs
// root for a non-dumpable process).
struct Memory {
  std::string text;
  std::vector<std::pair<std::size_t, std::string>> mappings;  // start, line

  // Where `needle` is, as the mapping's line and the offset in it; empty
  // when it is nowhere.
  std::string where(const std::string& needle) const {
    const std::size_t at = text.find(needle);
    if (at == std::string::npos) return std::string();
    std::string line = "?";
    std::size_t start = 0;
    for (const auto& m : mappings) {
      if (m.first > at) break;
      start = m.first;
      line = m.second;
    }
    const std::size_t from = at >= 48 ? at - 48 : 0;
    std::string around = text.substr(from, needle.size() + 96);
    for (char& ch : around)
      if (ch < 32 || ch > 126) ch = '.';
    return "at +" + std::to_string(at - start) + " of " + line + ": " + around;
  }
};

Memory memoryOf(int pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::ifstream mem("/proc/" + std::to_string(pid) + "/mem", std::ios::binary);
  Memory memory;
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long from = 0;
    unsigned long long to = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %4s", &from, &to, perms) != 3 ||
        perms[0] != 'r' || line.find("[vvar]") != std::string::npos ||
        to - from > (256ull << 20)) {  // a sanitizer's shadow, never a heap
      continue;
    }
    std::string chunk(static_cast<std::size_t>(to - from), '\0');
    mem.clear();
    mem.seekg(static_cast<std::streamoff>(from));
    mem.read(&chunk[0], static_cast<std::streamsize>(chunk.size()));
    chunk.resize(static_cast<std::size_t>(mem.gcount()));
    memory.mappings.emplace_back(memory.text.size(), line);
    memory.text += chunk;
  }
  return memory;
}

// The state letter of process `pid` (R, S, T...), or '?' when it is gone.
char stateOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The name in parentheses may hold blanks: the state follows the last ')'.
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size()
             ? '?'
             : stat[close + 2];
}

// Waits until process `pid` is in `state`; false if it is not within a
// deadline that only a stuck process misses.
bool waitForState(int pid, char state) {
  for (int i = 0; i < 60000; ++i) {
    if (stateOf(pid) == state) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST_F(SecretHostTest, APromptStaysSilentAfterCtrlZAndFg) {
  // Ctrl-Z and fg as the shell does them: SIGTSTP, then SIGCONT. The
  // password typed after them must not show.
  // Each stop is confirmed before the process goes on, or the test would
  // pass without its prompt ever having been stopped.
  int stops = 0;
  const auto stopAndGo = [&stops](int pid) {
    ::kill(pid, SIGTSTP);
    if (waitForState(pid, 'T')) ++stops;
    ::kill(pid, SIGCONT);
    waitForState(pid, 'S');
  };
  const ProcessResult typed = varn::sorvhost::test::runAtTerminal(
      hostPath(), {"--data", "data", "set", "ATTR_SNMP_ADMIN_PASSWORD"},
      work_.string(),
      {TerminalStep{kAdminPrompt, kPassword + "\n", stopAndGo},
       TerminalStep{kAgainPrompt, kPassword + "\n", stopAndGo}},
      true);
  EXPECT_EQ(stops, 2) << "the host did not stop at each Ctrl-Z";
  EXPECT_EQ(typed.exitCode, 0) << typed.terminal;
  EXPECT_NE(typed.terminal.find("ATTR_SNMP_ADMIN_PASSWORD=(stored)"),
            std::string::npos)
      << typed.terminal;
  expectNoSecret(typed);
}

TEST_F(SecretHostTest, APasswordWithAControlCharacterIsRefused) {
  const std::string withNul = std::string("Sentinel\0Cut-Short", 19);
  const ProcessResult typed = varn::sorvhost::test::runAtTerminal(
      hostPath(), {"--data", "data", "set", "ATTR_SNMP_ADMIN_PASSWORD"},
      work_.string(),
      {TerminalStep{kAdminPrompt, withNul + "\n"},
       TerminalStep{kAgainPrompt, withNul + "\n"}});
  EXPECT_EQ(typed.exitCode, 1) << typed.terminal;
  EXPECT_NE(typed.terminal.find(
                "the password for ATTR_SNMP_ADMIN_PASSWORD was refused: it "
                "holds a control character (NUL)"),
            std::string::npos)
      << typed.terminal;
  EXPECT_EQ(fileText(work_ / "data" / "settings.store")
                .find("ATTR_SNMP_ADMIN_PASSWORD"),
            std::string::npos);
}

// The host killed while it holds a password, with core dumps
// allowed: it leaves none. While it waits at the second prompt it holds the
// first password typed there, or the one of the script's line, whose `set`
// has run.
// Whether a shell that quits by SIGQUIT in `folder` dumps a core there; the
// core is removed again.
bool aShellLeavesACore(const fs::path& folder) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(folder.c_str()) == 0) {
      ::execl("/bin/sh", "sh", "-c", "kill -QUIT $$",
              static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
  bool found = false;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("core", 0) == 0) {
      found = true;
      fs::remove(entry.path());
    }
  }
  return WIFSIGNALED(status) && WCOREDUMP(status) && found;
}

TEST_F(SecretHostTest, AHostKilledWhileHoldingAPasswordLeavesNoCore) {
  struct rlimit limit {};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &limit), 0);
  const struct rlimit saved = limit;
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &limit), 0);
  if (limit.rlim_cur == 0) GTEST_SKIP() << "core dumps are not allowed here";
  // Where the system sends cores elsewhere or makes none, no core would
  // prove nothing: a shell that quits in the same folder must leave one.
  if (!aShellLeavesACore(work_)) {
    setrlimit(RLIMIT_CORE, &saved);
    GTEST_SKIP() << "a process quitting here leaves no core in its folder";
  }
  // SIGQUIT dumps core as a crash does; a sanitizer would catch SIGSEGV
  // itself and exit.
  const auto crash = [](int pid) { ::kill(pid, SIGQUIT); };
  const struct {
    std::vector<std::string> args;
    std::vector<TerminalStep> steps;
  } cases[] = {
      {{"set", "ATTR_SNMP_ADMIN_PASSWORD"},
       {TerminalStep{kAdminPrompt, kPassword + "\n"},
        TerminalStep{kAgainPrompt, "", crash}}},
      {{"set", "ATTR_SNMP_ADMIN_PASSWORD=" + kPassword, ";", "set",
        "ATTR_SNMP_CUSTOMER_PASSWORD"},
       {TerminalStep{kCustomerPrompt, "", crash}}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--data", "data"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult run = varn::sorvhost::test::runAtTerminal(
        hostPath(), args, work_.string(), c.steps);
    EXPECT_EQ(run.signal, SIGQUIT) << run.terminal;
    EXPECT_FALSE(run.coreDumped);
    for (const auto& entry : fs::directory_iterator(work_)) {
      EXPECT_NE(entry.path().filename().string().rfind("core", 0), 0u)
          << entry.path();
    }
  }
  setrlimit(RLIMIT_CORE, &saved);
}

// ps and /proc/PID/cmdline show any process's command line to every user:
// a password given there is overwritten as soon as the host has taken it,
// before its set runs and while it waits at a later prompt.
TEST_F(SecretHostTest, TheCommandLineShowsNoPasswordOnceTheHostHasIt) {
  std::string shown;
  bool read = false;
  const auto look = [&](int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline",
                     std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    shown = text.str();
    read = static_cast<bool>(in) || !shown.empty();
  };
  const ProcessResult run = varn::sorvhost::test::runAtTerminal(
      hostPath(),
      {"--data", "data", "set", "ATTR_SNMP_ADMIN_PASSWORD=" + kPassword, ";",
       "set", "ATTR_SNMP_CUSTOMER_PASSWORD"},
      work_.string(),
      {TerminalStep{kCustomerPrompt, "\n", look},
       TerminalStep{kAgainPrompt, "\n"}});
  ASSERT_TRUE(read) << "the host's command line was not read";
  // The words are all there, the password's value overwritten.
  EXPECT_NE(shown.find("ATTR_SNMP_ADMIN_PASSWORD="), std::string::npos)
      << shown;
  EXPECT_NE(shown.find(std::string("ATTR_SNMP_CUSTOMER_PASSWORD\0", 28)),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find(kPassword), std::string::npos) << shown;
  for (std::size_t cut = 4; cut + 4 <= kPassword.size(); cut += 4) {
    EXPECT_EQ(shown.find(kPassword.substr(cut, 4)), std::string::npos) << shown;
  }
  // The password was still used: its set ran.
  EXPECT_NE(run.terminal.find("ATTR_SNMP_ADMIN_PASSWORD=(stored)"),
            std::string::npos)
      << run.terminal;
  EXPECT_NE(fileText(work_ / "data" / "settings.store")
                .find(sorvtest::hashedKey(kPassword)),
            std::string::npos);
}

// Once its `set` has run, no copy of a password is left in the host: not of
// the prompt, not of the command's line, not its base64 form. Looked for
// while the host waits at the next prompt.
TEST_F(SecretHostTest, NoCopyOfAPasswordOutlivesItsSet) {
  if (geteuid() != 0) {
    SORV_SKIP_FOR_WANT_OF("reading a non-dumpable process's memory needs root");
  }
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps locals in frames of its own on the "
                  "heap, out of reach of the host's stack wipe";
#endif
  Memory memory;
  const auto look = [&memory](int pid) { memory = memoryOf(pid); };
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::vector<TerminalStep> steps;
  } cases[] = {
      {"typed at the prompt",
       {"set", "ATTR_SNMP_ADMIN_PASSWORD", ";", "set",
        "ATTR_SNMP_CUSTOMER_PASSWORD"},
       {TerminalStep{kAdminPrompt, kPassword + "\n"},
        TerminalStep{kAgainPrompt, kPassword + "\n"},
        TerminalStep{kCustomerPrompt, "\n", look},
        TerminalStep{kAgainPrompt, "\n"}}},
      {"given on a script's line",
       {"-f", "script.txt"},
       {TerminalStep{kCustomerPrompt, "\n", look},
        TerminalStep{kAgainPrompt, "\n"}}},
      {"given as a word of the command line",
       {"set", "ATTR_SNMP_ADMIN_PASSWORD=" + kPassword, ";", "set",
        "ATTR_SNMP_CUSTOMER_PASSWORD"},
       {TerminalStep{kCustomerPrompt, "\n", look},
        TerminalStep{kAgainPrompt, "\n"}}},
      {"typed on a line of the interactive prompt",
       {},
       {TerminalStep{kCommandPrompt,
                     "set ATTR_SNMP_ADMIN_PASSWORD=" + kPassword + "\n"},
        TerminalStep{kCommandPrompt, "quit\n", look}}},
      // Refused passwords: each is wiped before the next prompt.
      {"refused: two prompt entries that differ",
       {},
       {TerminalStep{kCommandPrompt, "set ATTR_SNMP_ADMIN_PASSWORD\n"},
        TerminalStep{kAdminPrompt, kPassword + "\n"},
        TerminalStep{kAgainPrompt, kOther + "\n"},
        TerminalStep{kCommandPrompt, "quit\n", look}}},
      {"refused: a password too short",
       {},
       {TerminalStep{kCommandPrompt,
                     "set ATTR_SNMP_ADMIN_PASSWORD=" + kShortPassword + "\n"},
        TerminalStep{kCommandPrompt, "quit\n", look}}},
      {"refused: a misspelt key",
       {},
       {TerminalStep{kCommandPrompt,
                     "set ATTR_SNMP_ADMN_PASSWORD=" + kPassword + "\n"},
        TerminalStep{kCommandPrompt, "quit\n", look}}},
      {"refused: an unknown command",
       {},
       {TerminalStep{kCommandPrompt, "frobnicate " + kPassword + "\n"},
        TerminalStep{kCommandPrompt, "quit\n", look}}},
      {"refused: a password typed as a command",
       {},
       {TerminalStep{kCommandPrompt, kPassword + "\n"},
        TerminalStep{kCommandPrompt, "quit\n", look}}},
      {"refused: a lower-case password typed as a command",
       {},
       {TerminalStep{kCommandPrompt, kWordPassword + "\n"},
        TerminalStep{kCommandPrompt, "quit\n", look}}},
      {"refused: a lower-case password as a sub-command",
       {},
       {TerminalStep{kCommandPrompt, "snmp " + kWordPassword + "\n"},
        TerminalStep{kCommandPrompt, "quit\n", look}}},
      {"refused: an unterminated quote",
       {},
       {TerminalStep{kCommandPrompt,
                     "set ATTR_SNMP_ADMIN_PASSWORD=\"" + kPassword + "\n"},
        TerminalStep{kCommandPrompt, "quit\n", look}}},
      {"refused: a space for the equals sign",
       {},
       {TerminalStep{kCommandPrompt,
                     "set ATTR_SNMP_ADMIN_PASSWORD " + kPassword + "\n"},
        TerminalStep{kCommandPrompt, "quit\n", look}}},
  };
  std::ofstream(work_ / "script.txt", std::ios::binary)
      << "set ATTR_SNMP_ADMIN_PASSWORD=" << kPassword
      << "\nset ATTR_SNMP_CUSTOMER_PASSWORD\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    memory = Memory();
    std::vector<std::string> args = {"--data", "data"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult run = varn::sorvhost::test::runAtTerminal(
        hostPath(), args, work_.string(), c.steps);
    ASSERT_GT(memory.text.size(), 100000u) << "the host's memory was not read";
    const bool refused = std::string(c.label).rfind("refused", 0) == 0;
    // The store confirms that the first password was set, or that the
    // refused one was not.
    EXPECT_EQ(
        fileText(work_ / "data" / "settings.store")
                .find(sorvtest::hashedKey(kPassword)) != std::string::npos,
        !refused);
    for (const std::string& password :
         {kPassword, kOther, kShortPassword, kWordPassword}) {
      EXPECT_EQ(memory.where(password), "") << password;
      EXPECT_EQ(memory.where(sorvtest::base64Encode(password)), "") << password;
      // libedit edits a line as wide characters (four octets each here).
      std::string wide;
      for (const char ch : password) {
        wide += ch;
        wide.append(3, '\0');
      }
      EXPECT_EQ(memory.where(wide), "") << password;
    }
    fs::remove(work_ / "data" / "settings.store");
  }
}
#endif

}  // namespace
