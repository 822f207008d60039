// The fixture of the `serve` tests: the built host serving SNMP on a free
// loopback port, queried with Net-SNMP's own tools, its notifications caught
// by snmptrapd. Every tool reads its configuration from the test's folder
// only, and every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host_folder_test.h"
#include "password/password.h"
#include "process.h"
#include "support/file_text.h"

namespace varn::sorvhost::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// sysDescr.0: what the checks of an answer ask for, an object the agent
// answers without the store.
constexpr const char* kSysDescr = "1.3.6.1.2.1.1.1.0";
constexpr const char* kArc = "1.3.6.1.4.1.8072.9999.9999";
constexpr const char* kSysContact = "1.3.6.1.2.1.1.4.0";
constexpr const char* kAlertEntry = "1.3.6.1.2.1.43.18.1.1";
constexpr const char* kAlertTable = "1.3.6.1.2.1.43.18.1";

// Polls `condition` every 50 ms for at most `limit`; whether it held.
inline bool eventually(const std::function<bool()>& condition,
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
inline int freePort() { return UdpPort().release(); }

// A UDP relay on a free port of 127.0.0.1 to the agent's port: what the
// tools send through it reaches the agent and the answers come back, and it
// keeps every datagram the tools sent, for a test to send again itself.
// Its thread polls in steps of 50 ms and ends with the relay.
class UdpRelay {
 public:
  explicit UdpRelay(int agentPort) : agentPort_(agentPort) {
    front_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    back_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (front_ < 0 || back_ < 0 ||
        ::bind(front_, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
            0) {
      throw std::runtime_error("cannot bind the relay's port");
    }
    socklen_t length = sizeof address;
    ::getsockname(front_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~UdpRelay() {
    stop_ = true;
    thread_.join();
    ::close(front_);
    ::close(back_);
  }
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  int port() const { return port_; }
  std::vector<std::string> sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

 private:
  void run() {
    sockaddr_in client{};
    socklen_t clientLength = 0;
    while (!stop_) {
      pollfd fds[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
      if (::poll(fds, 2, 50) <= 0) continue;
      char buffer[65536];
      if (fds[0].revents & POLLIN) {
        clientLength = sizeof client;
        const ssize_t got =
            ::recvfrom(front_, buffer, sizeof buffer, 0,
                       reinterpret_cast<sockaddr*>(&client), &clientLength);
        if (got > 0) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            sent_.emplace_back(buffer, static_cast<std::size_t>(got));
          }
          sendTo(back_, buffer, static_cast<std::size_t>(got), agentPort_);
        }
      }
      if (fds[1].revents & POLLIN) {
        const ssize_t got = ::recv(back_, buffer, sizeof buffer, 0);
        if (got > 0 && clientLength > 0) {
          ::sendto(front_, buffer, static_cast<std::size_t>(got), 0,
                   reinterpret_cast<sockaddr*>(&client), clientLength);
        }
      }
    }
  }

 public:
  // Sends `bytes` from `fd` to `port` of 127.0.0.1.
  static void sendTo(int fd, const char* bytes, std::size_t size, int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::sendto(fd, bytes, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

 private:
  int agentPort_;
  int front_ = -1;
  int back_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> sent_;
};

// Sends `request` from a socket of its own to the agent on `port` and
// waits at most `wait` for the answer; the answer, or empty.
inline std::string swapDatagrams(const std::string& request, int port,
                                 std::chrono::milliseconds wait = 2s) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  UdpRelay::sendTo(fd, request.data(), request.size(), port);
  std::string answer;
  pollfd poller = {fd, POLLIN, 0};
  if (::poll(&poller, 1, static_cast<int>(wait.count())) > 0) {
    char buffer[65536];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) answer.assign(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return answer;
}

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
  pid_t pid() const { return pid_; }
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
  // Sends `signal` and returns at once.
  void signal(int number) { ::kill(pid_, number); }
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

inline std::string keyOf(const std::string& password) {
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
               std::vector<std::string> hostArgs = {},
               const std::string& dataDir = "data") {
    std::vector<std::string> args = {"--data", dataDir};
    args.insert(args.end(), hostArgs.begin(), hostArgs.end());
    args.push_back("serve");
    args.insert(args.end(), serveArgs.begin(), serveArgs.end());
    // The IPP server and the WSD-Print metadata endpoint on free ports,
    // unless the test names them: never on a default port that another
    // run may hold (where a second serve's responder would not start).
    const auto named = [&](const char* option) {
      return std::find(serveArgs.begin(), serveArgs.end(), option) !=
             serveArgs.end();
    };
    if (!named("--ipp-port")) args.insert(args.end(), {"--ipp-port", "0"});
    if (!named("--wsd-http-port") && !named("--wsd-interface")) {
      args.insert(args.end(), {"--wsd-http-port", "0"});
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
  // answerSeconds_ (one second) to answer. `oids` are the numeric OIDs, after
  // the tool's own options if any.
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
    args.insert(args.end(), {"-r", "0", "-t", answerSeconds_});
    // The tool's own options ("-Cf", "|") stand before the agent's address.
    std::size_t first = 0;
    while (first < oids.size() && oids[first].rfind('1', 0) != 0) ++first;
    args.insert(args.end(), oids.begin(), oids.begin() + first);
    args.push_back("127.0.0.1:" + std::to_string(port));
    args.insert(args.end(), oids.begin() + first, oids.end());
    return runProcess(tool, args, work_.string(), "");
  }

  // The value part of `snmpget -On` output for `oid`, or nothing.
  // An SNMPv2c GET of sysContact.0 with `community`: one try, one second.
  ProcessResult communityGet(int port, const std::string& community) {
    return runProcess(SNMPGET_PROGRAM,
                      {"-v2c", "-c", community, "-r", "0", "-t", "1",
                       "127.0.0.1:" + std::to_string(port), kSysContact},
                      work_.string(), "");
  }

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
          snmp(SNMPGET_PROGRAM, port, {kSysDescr}, password, user);
      if (r.exitCode == 0) return true;
      if (r.err.find("Timeout") == std::string::npos) return false;
    }
    return false;
  }

  // One request only: for checks that expect no answer at all.
  bool answersOnce(int port, const std::string& password,
                   const std::string& user = "admin") {
    return snmp(SNMPGET_PROGRAM, port, {kSysDescr}, password, user).exitCode ==
           0;
  }

  std::vector<std::unique_ptr<Child>> children_;
  std::string answerSeconds_ = "1";
};

}  // namespace varn::sorvhost::test
