// `sorv-host serve` end to end: the built host serving SNMP on a free
// loopback port, queried with Net-SNMP's own tools, its notifications caught
// by snmptrapd. Every tool reads its configuration from the test's folder
// only, and every wait is bounded.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_folder_test.h"
#include "password/password.h"
#include "process.h"
#include "support/file_text.h"

namespace varn::sorvhost::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kArc = "1.3.6.1.4.1.8072.9999.9999";
constexpr const char* kSysContact = "1.3.6.1.2.1.1.4.0";
constexpr const char* kAlertEntry = "1.3.6.1.2.1.43.18.1.1";
constexpr const char* kAlertTable = "1.3.6.1.2.1.43.18.1";

// Polls `condition` every 50 ms for at most `limit`; whether it held.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// A UDP socket bound to a free port of 127.0.0.1, held until destroyed.
class UdpPort {
 public:
  UdpPort() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address),
                          sizeof address) != 0) {
      throw std::runtime_error("cannot bind a loopback UDP port");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~UdpPort() { release(); }
  UdpPort(const UdpPort&) = delete;
  UdpPort& operator=(const UdpPort&) = delete;
  int port() const { return port_; }
  // Lets the port go, for a process to take.
  int release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return port_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A free port: bound and let go at once (another process could take it in
// between, which makes a test fail loudly, never pass wrongly).
int freePort() { return UdpPort().release(); }

// A long-running child: standard input a pipe, its outputs in files.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const fs::path& workDir, const std::string& name)
      : out_(workDir / (name + ".out")), err_(workDir / (name + ".err")) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(pipeFds[0], 0);
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
      std::FILE* out = std::fopen(out_.c_str(), "w");
      std::FILE* err = std::fopen(err_.c_str(), "w");
      if (!out || !err || ::chdir(workDir.c_str()) != 0) ::_exit(127);
      ::dup2(::fileno(out), 1);
      ::dup2(::fileno(err), 2);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
      }
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(pipeFds[0]);
    input_ = pipeFds[1];
  }
  ~Child() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(input_, text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
  }
  std::string out() const { return sorvtest::fileText(out_); }
  std::string err() const { return sorvtest::fileText(err_); }
  bool outHas(const std::string& text) const {
    return out().find(text) != std::string::npos;
  }
  bool errHas(const std::string& text) const {
    return err().find(text) != std::string::npos;
  }
  // Whether it has exited (reaped); its exit status then in `status`.
  bool exited(int& status) {
    if (!exited_) {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        exited_ = true;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      }
    }
    status = status_;
    return exited_;
  }
  // Sends `signal` and waits at most 20 s; the exit status, -1 if it was
  // killed by a signal or did not end (then it is killed).
  int stop(int signal) {
    ::kill(pid_, signal);
    int status = -1;
    if (!eventually([&] { return exited(status); })) return -1;
    return status;
  }

 private:
  fs::path out_;
  fs::path err_;
  pid_t pid_ = -1;
  int input_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

std::string keyOf(const std::string& password) {
  std::array<char, 33> key{};
  EXPECT_EQ(Password_to_HmacMd5Str(password.c_str(), key.data(), key.size()),
            0);
  return key.data();
}

class ServeTest : public HostFolderTest {
 protected:
  ServeTest() : HostFolderTest("host-serve") {}

  void SetUp() override {
    HostFolderTest::SetUp();
    // The tools read this folder's snmp.conf only, and keep their state
    // here; no MIB files are loaded.
    const fs::path tools = work_ / "tools";
    fs::create_directories(tools / "persist");
    fs::create_directories(tools / "mibs");
    std::ofstream(tools / "snmp.conf") << "mibs :\n";
    ::setenv("SNMPCONFPATH", tools.c_str(), 1);
    ::setenv("SNMP_PERSISTENT_DIR", (tools / "persist").c_str(), 1);
    ::setenv("MIBDIRS", (tools / "mibs").c_str(), 1);
    ::setenv("MIBS", "", 1);
  }
  void TearDown() override {
    children_.clear();
    HostFolderTest::TearDown();
  }

  void setPassword(const std::string& key, const std::string& password) {
    const ProcessResult r = host({"set", key + "=" + password});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  // Starts `sorv-host --data data [hostArgs] serve [serveArgs]` and waits
  // until its agent serves (or it ended).
  Child& serve(std::vector<std::string> serveArgs,
               std::vector<std::string> hostArgs = {}) {
    std::vector<std::string> args = {"--data", "data"};
    args.insert(args.end(), hostArgs.begin(), hostArgs.end());
    args.push_back("serve");
    args.insert(args.end(), serveArgs.begin(), serveArgs.end());
    // The IPP server on a free port, unless the test names one: never on
    // the default port that another run may hold.
    if (std::find(serveArgs.begin(), serveArgs.end(), "--ipp-port") ==
        serveArgs.end()) {
      args.insert(args.end(), {"--ipp-port", "0"});
    }
    children_.push_back(std::make_unique<Child>(
        hostPath(), args, work_, "serve" + std::to_string(children_.size())));
    Child& child = *children_.back();
    int status = 0;
    EXPECT_TRUE(eventually([&] {
      return child.errHas("serve: SNMP agent on") || child.exited(status);
    })) << child.err();
    return child;
  }

  Child& spawn(const std::string& program, const std::vector<std::string>& args,
               const std::string& name) {
    children_.push_back(std::make_unique<Child>(program, args, work_, name));
    return *children_.back();
  }

  // Runs a Net-SNMP tool as `user` against the agent on `port`: one try,
  // one second to answer. `oids` are the numeric OIDs, after the tool's own
  // options if any.
  ProcessResult snmp(const std::string& tool, int port,
                     const std::vector<std::string>& oids,
                     const std::string& password,
                     const std::string& user = "admin", bool privacy = false) {
    std::vector<std::string> args = {"-v3", "-u", user,    "-a",
                                     "MD5", "-A", password};
    if (privacy) {
      args.insert(args.end(), {"-l", "authPriv", "-x", "AES", "-X", password});
    } else {
      args.insert(args.end(), {"-l", "authNoPriv"});
    }
    // Numeric OIDs in the output; snmptable needs the names of its columns.
    if (tool != SNMPTABLE_PROGRAM) args.push_back("-On");
    args.insert(args.end(), {"-r", "0", "-t", "1"});
    // The tool's own options ("-Cf", "|") stand before the agent's address.
    std::size_t first = 0;
    while (first < oids.size() && oids[first].rfind('1', 0) != 0) ++first;
    args.insert(args.end(), oids.begin(), oids.begin() + first);
    args.push_back("127.0.0.1:" + std::to_string(port));
    args.insert(args.end(), oids.begin() + first, oids.end());
    return runProcess(tool, args, work_.string(), "");
  }

  // The value part of `snmpget -On` output for `oid`, or nothing.
  std::string valueOf(const ProcessResult& r, const std::string& oid) {
    const std::string prefix = "." + oid + " = ";
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    return std::string();
  }

  // Whether the agent on `port` answers `user` with `password`. A request
  // that timed out is tried again, up to five times, so that a loaded
  // machine does not make a positive check fail; a refusal counts at once.
  bool answers(int port, const std::string& password,
               const std::string& user = "admin") {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const ProcessResult r =
          snmp(SNMPGET_PROGRAM, port, {kSysContact}, password, user);
      if (r.exitCode == 0) return true;
      if (r.err.find("Timeout") == std::string::npos) return false;
    }
    return false;
  }

  // One request only: for checks that expect no answer at all.
  bool answersOnce(int port, const std::string& password,
                   const std::string& user = "admin") {
    return snmp(SNMPGET_PROGRAM, port, {kSysContact}, password, user)
               .exitCode == 0;
  }

  std::vector<std::unique_ptr<Child>> children_;
};

TEST_F(ServeTest, StoredPasswordAuthenticatesAndWrongOrMissingOnesAreRefused) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  const int port = freePort();
  Child& agent = serve({"--snmp-port", std::to_string(port)});

  for (const bool privacy : {false, true}) {
    const ProcessResult good = snmp(SNMPGET_PROGRAM, port, {kSysContact},
                                    "maplesyrup", "admin", privacy);
    EXPECT_EQ(good.exitCode, 0) << privacy << good.err;
    EXPECT_EQ(valueOf(good, kSysContact), "\"\"") << good.out;
  }
  const ProcessResult wrong =
      snmp(SNMPGET_PROGRAM, port, {kSysContact}, "maplesirup");
  EXPECT_NE(wrong.exitCode, 0);
  EXPECT_NE(wrong.err.find("Authentication failure"), std::string::npos)
      << wrong.err;
  // No key stored for the customer: no such user.
  const ProcessResult none =
      snmp(SNMPGET_PROGRAM, port, {kSysContact}, "maplesyrup", "customer");
  EXPECT_NE(none.exitCode, 0);
  EXPECT_NE(none.err.find("Unknown user name"), std::string::npos) << none.err;
  // Neither SNMPv2c nor SNMPv3 without authentication gets an answer.
  const ProcessResult community =
      runProcess(SNMPGET_PROGRAM,
                 {"-v2c", "-c", "public", "-r", "0", "-t", "1",
                  "127.0.0.1:" + std::to_string(port), kSysContact},
                 work_.string(), "");
  EXPECT_NE(community.exitCode, 0) << community.out;
  const ProcessResult noAuth =
      runProcess(SNMPGET_PROGRAM,
                 {"-v3", "-l", "noAuthNoPriv", "-u", "admin", "-r", "0", "-t",
                  "1", "127.0.0.1:" + std::to_string(port), kSysContact},
                 work_.string(), "");
  EXPECT_NE(noAuth.exitCode, 0) << noAuth.out;
  // The agent never saw the password: neither it nor its key is in the
  // agent's files.
  for (const auto& entry :
       fs::recursive_directory_iterator(work_ / "data" / "snmp-agent")) {
    if (!entry.is_regular_file()) continue;
    const std::string text = sorvtest::fileText(entry.path());
    EXPECT_EQ(text.find("maplesyrup"), std::string::npos) << entry.path();
    EXPECT_EQ(text.find(keyOf("maplesyrup")), std::string::npos)
        << entry.path();
  }
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
}

TEST_F(ServeTest, PasswordChangedByAnotherProcessTakesEffectAndTheOldFails) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  const int port = freePort();
  Child& agent = serve({"--snmp-port", std::to_string(port)});
  ASSERT_TRUE(answers(port, "maplesyrup")) << agent.err();

  // Another host process changes the stored key while the agent runs.
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "pancakes-2");
  EXPECT_TRUE(eventually([&] { return answers(port, "pancakes-2"); }))
      << agent.err();
  EXPECT_FALSE(answers(port, "maplesyrup"));

  // A store that cannot be read is said once, not at every poll, and the
  // users keep the keys last read until it can be read again.
  const fs::path store = work_ / "data" / "settings.store";
  const std::string good = sorvtest::fileText(store);
  std::ofstream(store, std::ios::app) << "damage\n";
  const std::string damaged = "cannot read the SNMPv3 keys";
  ASSERT_TRUE(eventually([&] { return agent.errHas(damaged); })) << agent.err();
  EXPECT_TRUE(answers(port, "pancakes-2")) << agent.err();
  std::this_thread::sleep_for(1s);  // about four polls
  std::string err = agent.err();
  EXPECT_EQ(err.find(damaged), err.rfind(damaged)) << err;
  std::ofstream(store, std::ios::trunc) << good;
  EXPECT_TRUE(eventually([&] {
    return agent.errHas("the SNMPv3 keys can be read again");
  })) << agent.err();

  // A user appears once its key is stored.
  EXPECT_FALSE(answers(port, "waffles-3", "customer"));
  setPassword("ATTR_SNMP_CUSTOMER_PASSWORD", "waffles-3");
  EXPECT_TRUE(eventually([&] {
    return answers(port, "waffles-3", "customer");
  })) << agent.err();
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
}

TEST_F(ServeTest, UnsetUserStopsAuthenticatingInTheRunningAgent) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  setPassword("ATTR_SNMP_CUSTOMER_PASSWORD", "waffles-3");
  const int port = freePort();
  Child& agent = serve({"--snmp-port", std::to_string(port)});
  ASSERT_TRUE(answers(port, "maplesyrup")) << agent.err();

  // Another host process removes the admin's key; the user goes, the
  // customer stays.
  const ProcessResult unset = host({"unset", "ATTR_SNMP_ADMIN_PASSWORD"});
  ASSERT_EQ(unset.exitCode, 0) << unset.err;
  EXPECT_TRUE(eventually([&] {
    const ProcessResult r =
        snmp(SNMPGET_PROGRAM, port, {kSysContact}, "maplesyrup");
    return r.exitCode != 0 &&
           r.err.find("Unknown user name") != std::string::npos;
  })) << agent.err();
  EXPECT_TRUE(agent.errHas("SNMPv3 user admin: no key stored, the user is off"))
      << agent.err();
  EXPECT_TRUE(answers(port, "waffles-3", "customer")) << agent.err();

  // And from the agent's own standard input.
  agent.send("unset ATTR_SNMP_CUSTOMER_PASSWORD");
  EXPECT_TRUE(eventually([&] {
    return agent.errHas("SNMPv3 user customer: no key stored, the user is off");
  })) << agent.err();
  EXPECT_FALSE(answers(port, "waffles-3", "customer"));
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
}

// The RFC 3805 codes, written out here apart from the agent's own table.
int severityCode(const std::string& severity) {
  return severity == "critical" ? 3 : 4;
}
int trainingCode(const std::string& level) {
  const std::map<std::string, int> codes = {{"none", 7},
                                            {"trained", 4},
                                            {"field service", 5},
                                            {"untrained", 3},
                                            {"management", 6}};
  const auto found = codes.find(level);
  return found == codes.end() ? 1 : found->second;
}
int groupCode(const std::string& group) {
  const std::map<std::string, int> codes = {
      {"input", 8},    {"output", 9},      {"marker", 10},       {"cover", 6},
      {"channel", 14}, {"media path", 13}, {"generalPrinter", 5}};
  const auto found = codes.find(group);
  return found == codes.end() ? 1 : found->second;
}

TEST_F(ServeTest, WalkedAlertTableEqualsSnmpAlertsAndSysContactFollowsSet) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  std::ofstream(work_ / "data" / "backends.conf", std::ios::trunc)
      << "channels = 3\n"
         "alert = 501 | critical | field service | cover | Front cover open\n"
         "alert = 502 | normal | none | media path | Paper jam cleared\n"
         "alert = 503 | normal | management | generalPrinter | Toner \"K\" "
         "low\n"
         "alert = 504 | critical | untrained | something new | Odd one\n";
  const int port = freePort();
  Child& agent = serve({"--snmp-port", std::to_string(port)});

  agent.send("snmp alerts");
  ASSERT_TRUE(eventually([&] { return agent.outHas("Odd one"); }))
      << agent.out() << agent.err();
  // The table `snmp alerts` prints: columns apart by two blanks or more.
  std::vector<std::vector<std::string>> printed;
  {
    std::istringstream lines(agent.out());
    std::string line;
    const std::regex gap("  +");
    while (std::getline(lines, line)) {
      if (line.rfind("CODE", 0) == 0 || line.empty()) continue;
      std::vector<std::string> cells(
          std::sregex_token_iterator(line.begin(), line.end(), gap, -1),
          std::sregex_token_iterator());
      if (cells.size() == 5) printed.push_back(cells);
    }
  }
  ASSERT_EQ(printed.size(), 4u) << agent.out();

  const ProcessResult walk =
      snmp(SNMPWALK_PROGRAM, port, {kAlertEntry}, "maplesyrup");
  ASSERT_EQ(walk.exitCode, 0) << walk.err;
  const ProcessResult codes = snmp(
      SNMPWALK_PROGRAM, port, {std::string(kArc) + ".1.1.1.1.1"}, "maplesyrup");
  ASSERT_EQ(codes.exitCode, 0) << codes.err;
  std::size_t walkedRows = 0;
  for (std::size_t i = 0; i < printed.size(); ++i) {
    const std::string row = ".1." + std::to_string(i + 1);
    const auto column = [&](int c) {
      return valueOf(walk,
                     std::string(kAlertEntry) + "." + std::to_string(c) + row);
    };
    const auto& p = printed[i];
    EXPECT_EQ(valueOf(codes, std::string(kArc) + ".1.1.1.1.1." +
                                 std::to_string(i + 1)),
              "STRING: \"" + p[0] + "\"");
    EXPECT_EQ(column(2), "INTEGER: " + std::to_string(severityCode(p[1])));
    EXPECT_EQ(column(3), "INTEGER: " + std::to_string(trainingCode(p[2])));
    EXPECT_EQ(column(4), "INTEGER: " + std::to_string(groupCode(p[3])));
    std::string description = p[4];
    for (std::size_t q = 0; (q = description.find('"', q)) != std::string::npos;
         q += 2) {
      description.insert(q, "\\");
    }
    EXPECT_EQ(column(8), "STRING: \"" + description + "\"");
    EXPECT_EQ(column(7), "INTEGER: 1");  // other: the codes are the list's
    ++walkedRows;
  }
  EXPECT_EQ(walkedRows, 4u);

  // snmptable shows the same rows, with the MIB file that gives the
  // table's shape.
  const ProcessResult table = snmp(SNMPTABLE_PROGRAM, port,
                                   {"-M", SORV_MIB_DIR, "-m", "SORV-HOST-MIB",
                                    "-Cf", "|", "-CH", kAlertTable},
                                   "maplesyrup");
  ASSERT_EQ(table.exitCode, 0) << table.err;
  std::vector<std::string> tableRows;
  {
    std::istringstream lines(table.out);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find('|') != std::string::npos) tableRows.push_back(line);
    }
  }
  ASSERT_EQ(tableRows.size(), printed.size()) << table.out;
  for (std::size_t i = 0; i < printed.size(); ++i) {
    const auto& p = printed[i];
    std::string description = p[4];
    for (std::size_t q = 0; (q = description.find('"', q)) != std::string::npos;
         q += 2) {
      description.insert(q, "\\");
    }
    EXPECT_EQ(tableRows[i], std::to_string(severityCode(p[1])) + "|" +
                                std::to_string(trainingCode(p[2])) + "|" +
                                std::to_string(groupCode(p[3])) +
                                "|-1|-2|1|\"" + description +
                                "\"|0:0:00:00.00");
  }
  // Nothing beyond the list's rows.
  EXPECT_EQ(valueOf(walk, std::string(kAlertEntry) + ".2.1.5"), "");

  // The channel count, as `snmp channels` gives it.
  const ProcessResult channels =
      snmp(SNMPGET_PROGRAM, port, {std::string(kArc) + ".2.1.0"}, "maplesyrup");
  EXPECT_EQ(valueOf(channels, std::string(kArc) + ".2.1.0"), "INTEGER: 3")
      << channels.out << channels.err;

  // sysContact, sysName and sysLocation follow `snmp set`.
  const std::pair<const char*, const char*> variables[] = {
      {"sysContact", "1.3.6.1.2.1.1.4.0"},
      {"sysName", "1.3.6.1.2.1.1.5.0"},
      {"sysLocation", "1.3.6.1.2.1.1.6.0"}};
  for (const auto& [name, oid] : variables) {
    const std::string value = std::string("Print room ") + name;
    agent.send(std::string("snmp set ") + name + " \"" + value + "\"");
    ASSERT_TRUE(eventually([&] {
      return agent.outHas(name + std::string("=") + value);
    })) << agent.out()
        << agent.err();
    const ProcessResult got = snmp(SNMPGET_PROGRAM, port, {oid}, "maplesyrup");
    EXPECT_EQ(valueOf(got, oid), "STRING: \"" + value + "\"") << got.err;
  }
  // GETBULK over the three.
  const ProcessResult bulk =
      snmp(SNMPBULKGET_PROGRAM, port, {"-Cn0", "-Cr3", "1.3.6.1.2.1.1.3.0"},
           "maplesyrup");
  EXPECT_EQ(valueOf(bulk, "1.3.6.1.2.1.1.6.0"),
            "STRING: \"Print room sysLocation\"")
      << bulk.out << bulk.err;
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
}

TEST_F(ServeTest, SnmpPortMovesTheAgentAndATakenPortIsRefused) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  // The seed file gives the starting port.
  const int first = freePort();
  {
    std::string seed = sorvtest::fileText(work_ / "data" / "backends.conf");
    seed = std::regex_replace(seed, std::regex("snmp\\.port = [0-9]+"),
                              "snmp.port = " + std::to_string(first));
    std::ofstream(work_ / "data" / "backends.conf", std::ios::trunc) << seed;
  }
  Child& agent = serve({});
  ASSERT_TRUE(answers(first, "maplesyrup")) << agent.err();

  const int second = freePort();
  agent.send("snmp port " + std::to_string(second));
  ASSERT_TRUE(eventually([&] {
    return agent.outHas("SNMP port: " + std::to_string(second));
  })) << agent.out()
      << agent.err();
  EXPECT_TRUE(answers(second, "maplesyrup")) << agent.err();
  EXPECT_FALSE(answersOnce(first, "maplesyrup"));

  // The port it serves already: nothing to move, and no refusal.
  agent.send("snmp port " + std::to_string(second));
  const std::string moved = "SNMP port: " + std::to_string(second);
  EXPECT_TRUE(eventually([&] {
    const std::string out = agent.out();
    return out.find(moved) != out.rfind(moved);
  })) << agent.out()
      << agent.err();
  EXPECT_FALSE(agent.errHas("refused port " + std::to_string(second)))
      << agent.err();
  EXPECT_TRUE(answers(second, "maplesyrup")) << agent.err();

  // A port another socket holds: refused, and the agent stays where it was.
  UdpPort taken;
  agent.send("snmp port " + std::to_string(taken.port()));
  EXPECT_TRUE(eventually([&] {
    return agent.errHas("refused port " + std::to_string(taken.port()));
  })) << agent.err();
  EXPECT_TRUE(answers(second, "maplesyrup"));

  // A second agent cannot start on the port the first one holds.
  Child& other = serve({"--snmp-port", std::to_string(second)});
  int status = 0;
  ASSERT_TRUE(eventually([&] { return other.exited(status); })) << other.err();
  EXPECT_EQ(status, 1);
  EXPECT_NE(other.err().find("cannot serve SNMP on udp:127.0.0.1:" +
                             std::to_string(second) + ": the port is taken"),
            std::string::npos)
      << other.err();
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
}

TEST_F(ServeTest, InputChannelNotificationReachesSnmptrapd) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  const int trapPort = freePort();
  const int port = freePort();
  Child& agent =
      serve({"--snmp-port", std::to_string(port), "--snmp-trap-receiver",
             "127.0.0.1:" + std::to_string(trapPort)});
  std::smatch engine;
  const std::string err = agent.err();
  ASSERT_TRUE(
      std::regex_search(err, engine, std::regex("engine ID (0x[0-9a-f]+)")))
      << err;

  // snmptrapd with a configuration of its own only (-C -c), knowing the
  // agent's user by the same master key.
  const std::string key = keyOf("maplesyrup");
  std::ofstream(work_ / "snmptrapd.conf")
      << "createUser -e " << engine[1] << " admin MD5 -m 0x" << key
      << " AES -m 0x" << key << "\nauthUser log admin\n";
  Child& trapd = spawn(SNMPTRAPD_PROGRAM,
                       {"-f", "-C", "-c", (work_ / "snmptrapd.conf").string(),
                        "-Lf", (work_ / "traps.log").string(), "-On",
                        "127.0.0.1:" + std::to_string(trapPort)},
                       "snmptrapd");
  ASSERT_TRUE(eventually([&] {
    return sorvtest::fileText(work_ / "traps.log").find("NET-SNMP version") !=
           std::string::npos;
  })) << trapd.err();

  agent.send("snmp notify 7");
  const std::string expected = std::string(".") + kArc + ".2.2.0 = INTEGER: 7";
  EXPECT_TRUE(eventually([&] {
    return sorvtest::fileText(work_ / "traps.log").find(expected) !=
           std::string::npos;
  })) << sorvtest::fileText(work_ / "traps.log")
      << agent.err();
  const std::string log = sorvtest::fileText(work_ / "traps.log");
  EXPECT_NE(log.find(std::string(".") + kArc + ".0.1"), std::string::npos)
      << log;
  // The last status is also there to read.
  const ProcessResult last =
      snmp(SNMPGET_PROGRAM, port, {std::string(kArc) + ".2.2.0"}, "maplesyrup");
  EXPECT_EQ(valueOf(last, std::string(kArc) + ".2.2.0"), "INTEGER: 7");
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
  trapd.stop(SIGTERM);
}

// Each run also starts where the one before stopped: the same engine ID, so
// that a notification receiver set up with it goes on working.
TEST_F(ServeTest, StopSignalUnregistersTheServerAndTheNextRunKeepsTheEngine) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  const std::pair<int, const char*> signals[] = {{SIGTERM, "SIGTERM"},
                                                 {SIGINT, "SIGINT"}};
  std::vector<std::string> engineIds;
  for (const auto& [signal, name] : signals) {
    const int port = freePort();
    Child& agent =
        serve({"--snmp-port", std::to_string(port)}, {"--trace", "2"});
    ASSERT_TRUE(answers(port, "maplesyrup")) << agent.err();
    EXPECT_EQ(agent.stop(signal), 0) << agent.err();
    const std::string err = agent.err();
    std::smatch engine;
    ASSERT_TRUE(
        std::regex_search(err, engine, std::regex("engine ID (0x[0-9a-f]+)")))
        << err;
    engineIds.push_back(engine[1]);
    EXPECT_NE(err.find(std::string("serve: ") + name + ": stopping"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("SorvServer::unregisterServer"), std::string::npos)
        << err;
    EXPECT_NE(err.find("SorvServer::~SorvServer: Destroy"), std::string::npos)
        << err;
    EXPECT_NE(err.find("serve: the server is unregistered and its library "
                       "unloaded"),
              std::string::npos)
        << err;
    // The port is free again.
    EXPECT_FALSE(answersOnce(port, "maplesyrup"));
  }
  EXPECT_EQ(engineIds.front(), engineIds.back());
}

TEST_F(ServeTest, HelpShowsHowToQueryAndBadServeOptionsAreRefused) {
  const ProcessResult help = host({"serve", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("snmpget -v3"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("1.3.6.1.2.1.43.18.1.1"), std::string::npos);
  const std::pair<std::vector<std::string>, const char*> bad[] = {
      {{"serve", "--snmp-port", "0"}, "--snmp-port takes a port"},
      {{"serve", "--snmp-port", "x"}, "--snmp-port takes a port"},
      {{"serve", "--snmp-trap-receiver", "nowhere"}, "takes ADDRESS:PORT"},
      {{"serve", "extra"}, "serve takes options only"},
      {{"serve", "--colour"}, "serve:"}};
  for (const auto& [args, message] : bad) {
    const ProcessResult r = host(args);
    EXPECT_EQ(r.exitCode, 2) << args.back();
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
}

#if defined(IPPTOOL_PROGRAM)

// serve's IPP server, asked with Debian's ipptool. Its results are read
// from the [PASS] and [FAIL] lines, since its exit status ignores failures
// inside INCLUDEd files.
class ServeIppTest : public ServeTest {
 protected:
  // Starts serve with the IPP server on a free port and waits until it
  // says where; the IPP port in `ippPort_`.
  Child& serveIpp(std::vector<std::string> more = {}) {
    more.insert(more.begin(),
                {"--snmp-port", std::to_string(freePort()), "--ipp-port", "0"});
    Child& child = serve(more);
    const std::regex at("IPP server on ipp://127\\.0\\.0\\.1:([0-9]+)/");
    std::smatch match;
    EXPECT_TRUE(eventually([&] {
      const std::string err = child.err();
      if (!std::regex_search(err, match, at)) return false;
      ippPort_ = std::stoi(match[1]);
      return true;
    })) << child.err();
    return child;
  }
  std::string uri(const std::string& credentials = "") const {
    return "ipp://" + credentials + "127.0.0.1:" + std::to_string(ippPort_) +
           "/ipp/print";
  }
  struct Outcome {
    int passed = 0, failed = 0;
    std::string output;
  };
  // ipptool -t (-v with `verbose`) on `file` against `target`, with a home
  // of its own.
  Outcome ipptool(const std::string& target, const std::string& file,
                  const std::vector<std::string>& defines = {},
                  bool verbose = false) {
    std::vector<std::string> args = {"HOME=" + (work_ / "tools").string(),
                                     IPPTOOL_PROGRAM, verbose ? "-tv" : "-t"};
    for (const std::string& d : defines) args.insert(args.end(), {"-d", d});
    args.insert(args.end(), {target, file});
    const ProcessResult r =
        runProcess("/usr/bin/env", args, work_.string(), "");
    Outcome o;
    o.output = r.out + r.err;
    for (std::size_t at = 0;
         (at = o.output.find("[PASS]", at)) != std::string::npos; ++at) {
      ++o.passed;
    }
    for (std::size_t at = 0;
         (at = o.output.find("[FAIL]", at)) != std::string::npos; ++at) {
      ++o.failed;
    }
    return o;
  }
  bool ippAnswers() {
    const Outcome o = ipptool(uri(), IPPTOOL_GET_PRINTER_ATTRIBUTES);
    return o.passed == 1 && o.failed == 0;
  }
  static std::string testFile(const std::string& name) {
    return std::string(IPP_TEST_FILES) + "/" + name;
  }
  int ippPort_ = 0;
};

TEST_F(ServeIppTest, IpptoolsTestsPassAndASetIsTheStoresValueAfterARestart) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  ASSERT_EQ(host({"set", "ATTR_SNMP_SYS_NAME=front-printer"}).exitCode, 0);
  Child& first = serveIpp();
  first.send("ipp set copies-default 1");
  ASSERT_TRUE(eventually([&] { return first.outHas("copies-default=1"); }))
      << first.out();

  const Outcome get = ipptool(uri(), IPPTOOL_GET_PRINTER_ATTRIBUTES, {}, true);
  EXPECT_EQ(get.failed, 0) << get.output;
  EXPECT_EQ(get.passed, 1) << get.output;
  EXPECT_NE(get.output.find("printer-name (nameWithoutLanguage) = "
                            "front-printer"),
            std::string::npos)
      << get.output;
  // The seed's alerts, row for row as the SNMP table: a critical one stops
  // the printer.
  EXPECT_NE(get.output.find("printer-state (enum) = stopped"),
            std::string::npos)
      << get.output;
  EXPECT_NE(get.output.find("printer-state-reasons (1setOf keyword) = "
                            "media-low-warning,other-error,"
                            "output-area-almost-full-warning"),
            std::string::npos)
      << get.output;
  EXPECT_NE(get.output.find("printer-alert-description (1setOf "
                            "textWithoutLanguage) = Tray 2 is low on paper,"
                            "Fuser unit failure,Output bin is full"),
            std::string::npos)
      << get.output;

  const std::vector<std::string> values = {
      "location=Hall B, desk 4", "info=Mono laser, ground floor", "copies=3"};
  const Outcome refused =
      ipptool(uri(), testFile("set-then-read-back.test"), values);
  EXPECT_EQ(refused.passed, 0) << refused.output;
  EXPECT_NE(refused.output.find("client-error-not-authenticated"),
            std::string::npos)
      << refused.output;
  const Outcome set = ipptool(uri("admin:maplesyrup@"),
                              testFile("set-then-read-back.test"), values);
  EXPECT_EQ(set.failed, 0) << set.output;
  EXPECT_EQ(set.passed, 2) << set.output;

  // The same settings in another process, and after a restart.
  const ProcessResult read =
      host({"get", "ATTR_SNMP_SYS_LOCATION", "ATTR_IPP_PRINTER_INFO"});
  EXPECT_EQ(read.out,
            "ATTR_SNMP_SYS_LOCATION=Hall B, desk 4\n"
            "ATTR_IPP_PRINTER_INFO=Mono laser, ground floor\n");
  EXPECT_EQ(first.stop(SIGTERM), 0);
  serveIpp();
  const Outcome again =
      ipptool(uri(), IPPTOOL_GET_PRINTER_ATTRIBUTES, {}, true);
  EXPECT_NE(again.output.find("printer-location (textWithoutLanguage) = "
                              "Hall B, desk 4"),
            std::string::npos)
      << again.output;
  EXPECT_NE(again.output.find("printer-info (textWithoutLanguage) = "
                              "Mono laser, ground floor"),
            std::string::npos)
      << again.output;
}

TEST_F(ServeIppTest, TheEnableFlagFromAnotherProcessClosesAndOpensThePort) {
  Child& child = serveIpp();
  ASSERT_TRUE(ippAnswers());
  for (const char* value : {"false", "true", "off", "on"}) {
    const bool on = std::string(value) == "true" || std::string(value) == "on";
    ASSERT_EQ(host({"set", std::string("ATTR_IPP_ENABLED=") + value}).exitCode,
              0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] { return ippAnswers() == on; }, 5s)) << value;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << value;
  }
  EXPECT_TRUE(child.errHas("ipp: IPP server port " + std::to_string(ippPort_) +
                           " closed (ATTR_IPP_ENABLED is off)"))
      << child.err();
  // Off at start: the port stays closed until the flag says on.
  EXPECT_EQ(child.stop(SIGTERM), 0);
  ASSERT_EQ(host({"set", "ATTR_IPP_ENABLED=false"}).exitCode, 0);
  Child& off = serveIpp();
  EXPECT_TRUE(off.errHas("(closed: ATTR_IPP_ENABLED is off)")) << off.err();
  EXPECT_FALSE(ippAnswers());
}

#endif

}  // namespace
}  // namespace varn::sorvhost::test
