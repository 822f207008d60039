// Many host processes writing one data folder at once: 8 processes, each
// setting keys of its own and two keys that all of them share, 120 times,
// while one long-lived session (on Linux an interactive one at a terminal,
// under wine a script) writes between them. Afterwards the store reads
// cleanly, every write that a process confirmed is the key's final value or
// was followed by a later write of the same key, and no process exited 0
// without having stored all it was asked to. Then the same with processes
// killed at random moments: the store is always one whole state. All the
// while, this process reads the store without the writers' lock, as the
// agent does, and never finds it damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "support/machine_paths.h"
#include "support/test_folder.h"
#include "velk/velk.h"

namespace {

namespace fs = std::filesystem;
using varn::sorvhost::test::ProcessResult;
using varn::sorvhost::test::RunningProcess;

constexpr int kWriters = 8;
constexpr int kSetsEach = 120;
constexpr int kOwnKeys = 3;
constexpr int kSessionSets = 60;
const std::vector<std::string> kSharedKeys = {"ATTR_SNMP_SYS_CONTACT",
                                              "ATTR_SNMP_SYS_LOCATION"};
constexpr auto kLimit = std::chrono::seconds(120);
std::string ownKey(const std::string& writer, int k) {
  return "STRESS_" + writer + "_K" + std::to_string(k);
}

// The n-th write of a writer: which key, and the value, unique to it.
struct Write {
  std::string key;
  std::string value;
};

Write writeOf(const std::string& writer, int n) {
  const std::string value = writer + "-" + std::to_string(n);
  if (n % 3 == 2) return {kSharedKeys[(n / 3) % kSharedKeys.size()], value};
  return {ownKey(writer, n % kOwnKeys), value};
}

// The writer and the index of the write that made `value`; false for none.
bool parseValue(const std::string& value, std::string& writer, int& n) {
  const auto dash = value.rfind('-');
  if (dash == std::string::npos) return false;
  writer = value.substr(0, dash);
  const char* digits = value.c_str() + dash + 1;
  char* end = nullptr;
  n = static_cast<int>(std::strtol(digits, &end, 10));
  return end != digits && *end == '\0';
}

std::string script(const std::string& writer, int sets) {
  std::string text;
  for (int n = 0; n < sets; ++n) {
    const Write w = writeOf(writer, n);
    text += "set " + w.key + "=" + w.value + "\n";
  }
  return text;
}

// How far a writer got: the indexes of its confirmed writes, in order.
struct Outcome {
  int exitCode = -1;
  bool killed = false;
  std::vector<int> confirmed;
  int sets = 0;
};

// The confirmations in a host's output: the lines "KEY=VALUE" of its own
// writes, in order.
std::vector<int> confirmations(const std::string& writer,
                               const std::string& output) {
  std::vector<int> found;
  // A line cut short by a kill is no confirmation.
  std::istringstream lines(output.substr(0, output.rfind('\n') + 1));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The echo of a typed command ("sorv> set KEY=VALUE") is none either.
    const std::string key = line.substr(0, eq);
    std::string who;
    int n = 0;
    if (!parseValue(line.substr(eq + 1), who, n) || who != writer) continue;
    if (writeOf(writer, n).key == key) found.push_back(n);
  }
  return found;
}

void setEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

bool isPasswordKey(const std::string& key) {
  return key.find("ATTR_SNMP_ADMIN_PASSWORD") != std::string::npos ||
         key.find("ATTR_SNMP_CUSTOMER_PASSWORD") != std::string::npos;
}

// Reads the store without the writers' lock while they write, as the
// agent's key poll does, about once a millisecond until finished: every
// read must find a whole store, never damage, also while writers are
// killed in their appends and the next writer cuts off what they left.
class LocklessReader {
 public:
  explicit LocklessReader(const std::string& path) {
    velk::useMemory();
    velk::useFile(path, isPasswordKey);
    thread_ = std::thread([this] {
      for (int i = 0; i < 1000000 && !stop_; ++i) {
        try {
          if (velk::refresh()) ++reads_;
        } catch (const std::exception& e) {
          if (failures_++ == 0) firstFailure_ = e.what();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~LocklessReader() { finish(); }
  LocklessReader(const LocklessReader&) = delete;
  LocklessReader& operator=(const LocklessReader&) = delete;

  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // After finish().
  int reads() const { return reads_; }
  int failures() const { return failures_; }
  const std::string& firstFailure() const { return firstFailure_; }

 private:
  std::atomic<bool> stop_{false};
  int reads_ = 0;
  int failures_ = 0;
  std::string firstFailure_;
  std::thread thread_;
};

// The host writes the server's web descriptors on every run, on Windows into
// the machine's own C:\varn\... folder.
class StoreConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SORV_SKIP_UNLESS_MACHINE_PATHS();
    folder_ = std::make_unique<sorvtest::TestFolder>("store-concurrency");
    std::string keys;
    for (const std::string& writer : writers(true)) {
      for (int k = 0; k < kOwnKeys; ++k) keys += ownKey(writer, k) + ",";
    }
    setEnvironment("VELK_REM_KEYS", keys);
    velk::resetKeyTypes();
    freshData("data");
  }

  // Starts over in a new data folder. It is made once, before the writers
  // race to make it.
  void freshData(const std::string& name) {
    data_ = (folder_->path() / name).string();
    const ProcessResult first = run("w", "set ATTR_SNMP_SYS_NAME=start\n");
    ASSERT_EQ(first.exitCode, 0) << first.err;
  }
  void TearDown() override {
    if (!folder_) return;
    velk::useMemory();
    setEnvironment("VELK_REM_KEYS", "");
    velk::resetKeyTypes();
    folder_.reset();
  }

  static std::vector<std::string> writers(bool withSession) {
    std::vector<std::string> names;
    for (int i = 0; i < kWriters; ++i) names.push_back("w" + std::to_string(i));
    if (withSession) names.push_back("session");
    return names;
  }

  std::string host() const {
    return varn::sorvhost::test::selfDirectory() + HOST_FILE_NAME;
  }

  std::string workFor(const std::string& writer) const {
    const fs::path dir = folder_->path() / ("work-" + writer);
    fs::create_directories(dir);
    return dir.string();
  }

  ProcessResult run(const std::string& writer, const std::string& input) {
    return varn::sorvhost::test::runProcess(host(), {"--data", data_},
                                            workFor(writer), input);
  }

  std::unique_ptr<RunningProcess> start(const std::string& writer, int sets) {
    return varn::sorvhost::test::startProcess(
        host(), {"--data", data_}, workFor(writer), script(writer, sets));
  }

  // The long-lived session: at a terminal on Linux, typing one `set` at a
  // time; under wine, where there is no terminal to drive, a
  // script whose writes run among the others'.
  Outcome runSession() {
    Outcome outcome;
    outcome.sets = kSessionSets;
#if defined(_WIN32)
    std::unique_ptr<RunningProcess> process = start("session", kSessionSets);
    const ProcessResult result = process->wait(kLimit);
    outcome.exitCode = result.exitCode;
    outcome.confirmed = confirmations("session", result.out);
#else
    std::vector<varn::sorvhost::test::TerminalStep> steps;
    for (int n = 0; n < kSessionSets; ++n) {
      const Write w = writeOf("session", n);
      steps.push_back({"sorv> ", "set " + w.key + "=" + w.value + "\n"});
    }
    steps.push_back({"sorv> ", "quit\n"});
    const ProcessResult result = varn::sorvhost::test::runAtTerminal(
        host(), {"--data", data_}, workFor("session"), steps);
    outcome.exitCode = result.exitCode;
    outcome.confirmed = confirmations("session", result.terminal);
#endif
    return outcome;
  }

  // Checks the store against what the writers confirmed. A killed writer
  // may have stored the one write it was making when it died.
  void checkStore(const std::map<std::string, Outcome>& outcomes) {
    try {
      velk::useMemory();
      velk::useFile((fs::path(data_) / "settings.store").string(),
                    isPasswordKey);
    } catch (const std::exception& e) {
      FAIL() << "the store does not read cleanly: " << e.what();
    }
    for (const auto& [writer, outcome] : outcomes) {
      const int lastAny =
          outcome.confirmed.empty() ? -1 : outcome.confirmed.back();
      if (outcome.exitCode == 0) {
        EXPECT_EQ(static_cast<int>(outcome.confirmed.size()), outcome.sets)
            << writer << " exited 0 without confirming every write";
        for (int i = 0; i < static_cast<int>(outcome.confirmed.size()); ++i) {
          EXPECT_EQ(outcome.confirmed[i], i) << writer;
        }
      } else {
        EXPECT_TRUE(outcome.killed)
            << writer << " failed (exit " << outcome.exitCode << ")";
      }
      // The writer's own keys: its last confirmed write to each, or the one
      // it was making when it died.
      for (int k = 0; k < kOwnKeys; ++k) {
        const std::string key = ownKey(writer, k);
        int lastToKey = -1;
        for (const int n : outcome.confirmed) {
          if (writeOf(writer, n).key == key) lastToKey = n;
        }
        const std::string value = velk::read(key);
        std::string who;
        int n = -1;
        if (value.empty()) {
          EXPECT_EQ(lastToKey, -1) << key << ": a confirmed write was lost";
          continue;
        }
        ASSERT_TRUE(parseValue(value, who, n)) << key << "=" << value;
        EXPECT_EQ(who, writer) << key;
        EXPECT_EQ(writeOf(writer, n).key, key) << key << "=" << value;
        if (outcome.killed) {
          EXPECT_GE(n, lastToKey) << key << ": a confirmed write was undone";
          EXPECT_LE(n, lastAny + 1) << key << ": a write never made";
        } else {
          EXPECT_EQ(n, lastToKey) << key << ": not the last confirmed write";
        }
      }
    }
    // A shared key holds the last write to it of one writer, never one that
    // that writer followed by a later confirmed write.
    for (const std::string& key : kSharedKeys) {
      const std::string value = velk::read(key);
      std::string who;
      int n = -1;
      ASSERT_TRUE(parseValue(value, who, n)) << key << "=" << value;
      const auto found = outcomes.find(who);
      ASSERT_NE(found, outcomes.end()) << key << "=" << value;
      const Outcome& outcome = found->second;
      EXPECT_EQ(writeOf(who, n).key, key) << key << "=" << value;
      for (const int later : outcome.confirmed) {
        EXPECT_FALSE(later > n && writeOf(who, later).key == key)
            << key << "=" << value << " although " << who << " confirmed write "
            << later << " of it";
      }
      const int lastAny =
          outcome.confirmed.empty() ? -1 : outcome.confirmed.back();
      EXPECT_LE(n, lastAny + (outcome.killed ? 1 : 0))
          << key << "=" << value << ": a write never made";
    }
  }

  std::unique_ptr<sorvtest::TestFolder> folder_;
  std::string data_;
  unsigned seed_ = std::random_device()();
};

TEST_F(StoreConcurrencyTest, ConcurrentWritersLoseNoConfirmedWrite) {
  LocklessReader reader((fs::path(data_) / "settings.store").string());
  std::vector<std::unique_ptr<RunningProcess>> running;
  for (const std::string& writer : writers(false)) {
    running.push_back(start(writer, kSetsEach));
    ASSERT_NE(running.back(), nullptr) << writer;
  }
  std::map<std::string, Outcome> outcomes;
  outcomes["session"] = runSession();
  int confirmed = static_cast<int>(outcomes["session"].confirmed.size());
  for (int i = 0; i < kWriters; ++i) {
    const std::string writer = writers(false)[i];
    const ProcessResult result = running[i]->wait(kLimit);
    Outcome& outcome = outcomes[writer];
    outcome.exitCode = result.exitCode;
    outcome.sets = kSetsEach;
    outcome.confirmed = confirmations(writer, result.out);
    confirmed += static_cast<int>(outcome.confirmed.size());
    EXPECT_EQ(result.exitCode, 0) << writer << ": " << result.err;
  }
  EXPECT_EQ(outcomes["session"].exitCode, 0);
  reader.finish();
  EXPECT_EQ(reader.failures(), 0) << reader.firstFailure();
  checkStore(outcomes);
  std::cout << "[ FIGURES ] " << kWriters << " processes x " << kSetsEach
            << " sets and a session of " << kSessionSets << ": " << confirmed
            << " confirmed writes, none lost; " << reader.reads()
            << " reads without the lock, none failed\n";
}

TEST_F(StoreConcurrencyTest, WritersKilledAtRandomLeaveAWholeStore) {
  std::cout << "[ SEED ] " << seed_ << '\n';
  std::mt19937 random(seed_);
  constexpr int kRounds = 3;
  int killed = 0;
  int confirmed = 0;
  int confirmedByKilled = 0;
  int lockless = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Values repeat from round to round: each has a store of its own.
    freshData("data-" + std::to_string(round));
    if (HasFatalFailure()) return;
    LocklessReader reader((fs::path(data_) / "settings.store").string());
    std::vector<std::unique_ptr<RunningProcess>> running;
    for (const std::string& writer : writers(false)) {
      running.push_back(start(writer, kSetsEach));
      ASSERT_NE(running.back(), nullptr) << writer;
    }
    // Each writer but the first dies at a moment of its own: once it has
    // confirmed a number of its writes, in the midst of those after.
    std::map<std::string, Outcome> outcomes;
    std::vector<int> deathAfter(kWriters, 0);  // confirmations; 0: never
    for (int i = 1; i < kWriters; ++i) {
      deathAfter[i] = 1 + static_cast<int>(random() % (kSetsEach / 2));
    }
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    for (int left = kWriters - 1;
         left > 0 && std::chrono::steady_clock::now() < deadline;) {
      for (int i = 1; i < kWriters; ++i) {
        if (deathAfter[i] == 0) continue;
        const std::string writer = writers(false)[i];
        const std::size_t shown =
            confirmations(writer, running[i]->outputSoFar()).size();
        if (shown < static_cast<std::size_t>(deathAfter[i])) continue;
        running[i]->kill();
        outcomes[writer].killed = true;
        deathAfter[i] = 0;
        --left;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < kWriters; ++i) {
      const std::string writer = writers(false)[i];
      const ProcessResult result = running[i]->wait(kLimit);
      Outcome& outcome = outcomes[writer];
      outcome.exitCode = result.exitCode;
      outcome.sets = kSetsEach;
      outcome.confirmed = confirmations(writer, result.out);
      confirmed += static_cast<int>(outcome.confirmed.size());
      // One that ended before its death counts as not killed.
      if (outcome.killed && result.exitCode == 0) outcome.killed = false;
      if (outcome.killed) {
        ++killed;
        confirmedByKilled += static_cast<int>(outcome.confirmed.size());
      }
      if (!outcome.killed) {
        EXPECT_EQ(result.exitCode, 0) << writer << ": " << result.err;
      }
    }
    reader.finish();
    EXPECT_EQ(reader.failures(), 0) << reader.firstFailure();
    lockless += reader.reads();
    checkStore(outcomes);
    if (HasFailure()) return;
    // The next writer finds a usable store and clears what the killed ones
    // left behind.
    const ProcessResult after = run("w", "set ATTR_SNMP_SYS_NAME=after\n");
    ASSERT_EQ(after.exitCode, 0) << after.err;
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_)) {
      names.insert(entry.path().filename().string());
    }
    std::set<std::string> expected = {"backends.conf", "settings.store",
                                      "settings.store.lock"};
#if !defined(_WIN32)
    expected.insert("drives");  // the web root; on Windows C:\varn
#endif
    EXPECT_EQ(names, expected);
  }
  // What the test is about happened: writers were killed, in the midst of
  // their writes (after one they confirmed), and the reader read meanwhile.
  EXPECT_GT(killed, 0) << "no writer was killed";
  EXPECT_GT(confirmedByKilled, 0) << "no killed writer had confirmed a write";
  EXPECT_GT(lockless, 0) << "the reader never read without the lock";
  std::cout << "[ FIGURES ] " << kRounds << " rounds of " << kWriters
            << " processes x " << kSetsEach << " sets: " << killed
            << " killed (" << confirmedByKilled << " of their writes "
            << "confirmed), " << confirmed
            << " confirmed writes, none lost; the store whole every time, "
            << lockless << " reads without the lock, none failed\n";
}

}  // namespace
