// serve as a system service: what it tells systemd and when, its log
// lines, SIGHUP, "quit" on standard input, --version, and the bind
// failures named by their case. Each serve runs on free loopback ports
// and a data folder of the test's own; the notification socket is an
// abstract socket with a name unique to the test.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <random>

#include "services/serve_fixture.h"

namespace varn::sorvhost::test {
namespace {

// A datagram socket standing in for systemd's: NOTIFY_SOCKET's "@NAME" is
// an abstract socket, which goes with the socket.
class NotifySocket {
 public:
  NotifySocket() {
    std::random_device random;
    name_ = "@sorv-notify-" + std::to_string(::getpid()) + "-" +
            std::to_string(random());
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    address.sun_path[0] = '\0';
    name_.copy(address.sun_path + 1, name_.size() - 1, 1);
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    if (fd_ < 0 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      throw std::runtime_error("cannot bind the notification socket");
    }
  }
  ~NotifySocket() { ::close(fd_); }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  const std::string& name() const { return name_; }

  // Every message so far but the watchdog's, each cut at its first line
  // ("READY=1\nSTATUS=..." is "READY=1"); the watchdog's are counted.
  std::vector<std::string> states() {
    char buffer[4096];
    ssize_t got;
    while ((got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
      std::string message(buffer, static_cast<std::size_t>(got));
      message = message.substr(0, message.find('\n'));
      if (message == "WATCHDOG=1") {
        ++watchdogs_;
      } else {
        states_.push_back(message);
      }
    }
    return states_;
  }
  int watchdogs() {
    states();
    return watchdogs_;
  }

 private:
  std::string name_;
  int fd_ = -1;
  std::vector<std::string> states_;
  int watchdogs_ = 0;
};

// A TCP port of 127.0.0.1 free now.
int freeTcpPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot bind a loopback TCP port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

bool tcpConnects(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok =
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Whether a UDP socket can bind 127.0.0.1:`port` now: the errno of the
// bind, 0 when it binds.
int udpBindErrno(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const int result =
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
          ? 0
          : errno;
  ::close(fd);
  return result;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The JSON objects of serve's log, one a line; a line that is none fails.
std::vector<nlohmann::json> jsonLines(const std::string& err) {
  std::vector<nlohmann::json> objects;
  for (const std::string& line : linesOf(err)) {
    const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    EXPECT_TRUE(object.is_object()) << line;
    if (object.is_object()) objects.push_back(object);
  }
  return objects;
}

// The first object of `service` that has `field`, or null.
nlohmann::json withField(const std::vector<nlohmann::json>& objects,
                         const std::string& service, const std::string& field) {
  for (const nlohmann::json& object : objects) {
    if (object.value("service", "") == service && object.contains(field)) {
      return object;
    }
  }
  return nullptr;
}

class ServeDaemonTest : public ServeTest {
 protected:
  // serve on free ports, without the responder, its log in JSON.
  Child& serveJson(const std::string& dataDir = "data") {
    return serve(
        {"--snmp-port", "0", "--wsd-interface", "off", "--log-format", "json"},
        {}, dataDir);
  }
  // The same with the options every build takes, the log as text.
  Child& serveText(const std::string& dataDir = "data") {
    return serve(
        {"--snmp-port", std::to_string(freePort()), "--wsd-interface", "off"},
        {}, dataDir);
  }
  // The IPP server's port, from its start line.
  static int ippPortOf(Child& child) {
    const std::regex at("IPP server on ipp://127\\.0\\.0\\.1:([0-9]+)/");
    std::smatch match;
    int port = 0;
    eventually([&] {
      const std::string err = child.err();
      if (!std::regex_search(err, match, at)) return false;
      port = std::stoi(match[1]);
      return true;
    });
    return port;
  }
  // Whether `child` still runs: what it is sent then reaches it.
  static bool running(Child& child) {
    int status = 0;
    return !child.exited(status);
  }
};

TEST_F(ServeDaemonTest, SystemdHearsReadyReloadingAndStoppingInOrder) {
  NotifySocket notify;
  ScopedVariable socket("NOTIFY_SOCKET", notify.name().c_str());
  ScopedVariable watchdog("WATCHDOG_USEC", "200000");
  const int snmpPort = freePort();
  Child& child = serve(
      {"--snmp-port", std::to_string(snmpPort), "--wsd-interface", "off"});

  ASSERT_TRUE(eventually([&] { return !notify.states().empty(); }))
      << child.err();
  EXPECT_EQ(notify.states(), std::vector<std::string>{"READY=1"});
  // Ready means listening: both services had said where before.
  const int ippPort = ippPortOf(child);
  ASSERT_GT(ippPort, 0) << child.err();
  EXPECT_TRUE(tcpConnects(ippPort));
  EXPECT_EQ(udpBindErrno(snmpPort), EADDRINUSE);
  // The watchdog every 100 ms.
  EXPECT_TRUE(eventually([&] { return notify.watchdogs() >= 3; }));

  child.signal(SIGHUP);
  EXPECT_TRUE(eventually([&] { return notify.states().size() >= 3; }))
      << child.err();
  EXPECT_EQ(notify.states(),
            (std::vector<std::string>{"READY=1", "RELOADING=1", "READY=1"}));

  EXPECT_EQ(child.stop(SIGTERM), 0) << child.err();
  EXPECT_EQ(notify.states(),
            (std::vector<std::string>{"READY=1", "RELOADING=1", "READY=1",
                                      "STOPPING=1"}));
}

TEST_F(ServeDaemonTest, SighupReadsThePortsAgainAndServesOn) {
  ASSERT_EQ(host({"set", "ATTR_SNMP_SYS_NAME=n"}).exitCode, 0);
  const auto seedPorts = [&](int snmp, int ipp) {
    std::ofstream(data() / "backends.conf", std::ios::trunc)
        << "snmp.port = " << snmp << "\nipp.port = " << ipp << "\n";
  };
  const int snmp1 = freePort();
  const int ipp1 = freeTcpPort();
  seedPorts(snmp1, ipp1);
  Child& child =
      spawn(hostPath(), {"--data", "data", "serve", "--wsd-interface", "off"},
            "reload");
  // The IPP server listens before the agent starts; the agent's port is
  // bound once it says where it is.
  ASSERT_TRUE(eventually([&] {
    return tcpConnects(ipp1) && child.errHas("serve: SNMP agent on");
  })) << child.err();
  EXPECT_EQ(udpBindErrno(snmp1), EADDRINUSE);

  int snmp2 = freePort();
  while (snmp2 == snmp1) snmp2 = freePort();
  int ipp2 = freeTcpPort();
  while (ipp2 == ipp1) ipp2 = freeTcpPort();
  seedPorts(snmp2, ipp2);
  child.signal(SIGHUP);
  EXPECT_TRUE(eventually([&] { return tcpConnects(ipp2); })) << child.err();
  EXPECT_TRUE(eventually([&] { return udpBindErrno(snmp2) == EADDRINUSE; }))
      << child.err();
  // The old ports are let go, and serve goes on.
  EXPECT_TRUE(eventually([&] { return udpBindErrno(snmp1) == 0; }));
  EXPECT_FALSE(tcpConnects(ipp1));
  int status = 0;
  EXPECT_FALSE(child.exited(status)) << child.err();
  EXPECT_TRUE(child.errHas("SIGHUP: reading the settings again"));

  EXPECT_EQ(child.stop(SIGTERM), 0) << child.err();
  EXPECT_TRUE(child.errHas("serve: SIGTERM: stopping")) << child.err();
}

TEST_F(ServeDaemonTest, QuitOrExitOnStandardInputEndsServeCleanly) {
  for (const std::string word : {"quit", "exit"}) {
    Child& child = serveText("data-" + word);
    ASSERT_TRUE(running(child)) << child.err();
    child.send("snmp channels");
    child.send(word);
    child.send("snmp channels");
    int status = -1;
    ASSERT_TRUE(eventually([&] { return child.exited(status); }))
        << word << ": " << child.err();
    EXPECT_EQ(status, 0) << child.err();
    // What follows the word is not run.
    EXPECT_EQ(child.out(), "input channels on line: 2\n") << word;
    EXPECT_TRUE(child.errHas("serve: quit: stopping")) << child.err();
    EXPECT_TRUE(child.errHas("the server is unregistered")) << child.err();
  }
}

TEST_F(ServeDaemonTest, VersionNamesTheHostAndItsLibrary) {
  for (const char* option : {"--version", "-V"}) {
    const ProcessResult r = host({"serve", option});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("sorv-host ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("server library: "), std::string::npos) << r.out;
  }
}

TEST_F(ServeDaemonTest, SnmpPortZeroTakesAFreePortAndSaysWhich) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  Child& child = serveJson();
  const nlohmann::json line = withField(jsonLines(child.err()), "snmp", "port");
  ASSERT_FALSE(line.is_null()) << child.err();
  const int port = line.at("port").get<int>();
  EXPECT_GT(port, 0);
  EXPECT_EQ(line.at("address"), "127.0.0.1");
  EXPECT_NE(line.at("message").get<std::string>().find("UDP port " +
                                                       std::to_string(port)),
            std::string::npos);
  const ProcessResult get =
      snmp(SNMPGET_PROGRAM, port, {kSysDescr}, "maplesyrup");
  EXPECT_EQ(get.exitCode, 0) << get.out << get.err;
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.err();
}

// Every line has a level: an ISO 8601 time and its name, the journal's
// priority when standard error is the journal's stream, or JSON.
TEST_F(ServeDaemonTest, EveryLogLineHasALevelInItsStyle) {
  struct Case {
    const char* name;
    const char* journal;  // JOURNAL_STREAM: "" none, "match", or "other"
    bool json;
    const char* line;   // every line matches
    const char* error;  // and the error line of the bad command
  };
  const Case cases[] = {
      {"text", "", false,
       "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z "
       "(info|notice|warning|error) sorv-host: .*",
       "Z error sorv-host: line 1: "},
      {"journal", "match", false, "^<[3-6]>sorv-host: .*",
       "<3>sorv-host: line 1: "},
      // A stream inherited from elsewhere is not the journal's.
      {"other", "other", false,
       "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]{12}Z (info|notice|warning|error) "
       "sorv-host: .*",
       "Z error sorv-host: line 1: "},
      {"json", "", true,
       "^\\{\"time\":\"[0-9-]{10}T[0-9:.]{12}Z\",\"level\":.*",
       "\"level\":\"error\""},
  };
  for (const Case& c : cases) {
    const std::string name = std::string("log-") + c.name;
    // The child's standard error is this file (opened again, same inode).
    const fs::path errFile = work_ / (name + ".err");
    std::ofstream(errFile).close();
    struct stat status {};
    ASSERT_EQ(::stat(errFile.c_str(), &status), 0);
    std::string stream;
    if (std::string(c.journal) == "match") {
      stream =
          std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    } else if (std::string(c.journal) == "other") {
      stream = std::to_string(status.st_dev) + ":" +
               std::to_string(status.st_ino + 1);
    }
    std::unique_ptr<ScopedVariable> journal;
    if (!stream.empty()) {
      journal =
          std::make_unique<ScopedVariable>("JOURNAL_STREAM", stream.c_str());
    }
    std::vector<std::string> args = {"--data",
                                     "data-" + name,
                                     "serve",
                                     "--snmp-port",
                                     std::to_string(freePort()),
                                     "--ipp-port",
                                     "0",
                                     "--wsd-interface",
                                     "off"};
    if (c.json) args.insert(args.end(), {"--log-format", "json"});
    Child& child = spawn(hostPath(), args, name);
    journal.reset();
    ASSERT_TRUE(eventually([&] { return child.errHas("IPP server on"); }))
        << c.name << ": " << child.err();
    child.send("no-such-command");
    EXPECT_TRUE(eventually([&] { return child.errHas("unknown command"); }))
        << c.name << ": " << child.err();
    EXPECT_EQ(child.stop(SIGTERM), 0) << c.name;
    const std::vector<std::string> lines = linesOf(child.err());
    EXPECT_GE(lines.size(), 5u) << child.err();
    const std::regex pattern(c.line);
    for (const std::string& line : lines) {
      EXPECT_TRUE(std::regex_match(line, pattern)) << c.name << ": " << line;
    }
    EXPECT_TRUE(child.errHas(c.error)) << c.name << ": " << child.err();
  }
}

TEST_F(ServeDaemonTest, JsonLinesCarryTheServiceAndTheNamedFields) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  Child& child = serveJson();
  ASSERT_TRUE(running(child)) << child.err();
  // A failed login names its user in a field.
  const nlohmann::json started =
      withField(jsonLines(child.err()), "snmp", "port");
  ASSERT_FALSE(started.is_null()) << child.err();
  snmp(SNMPGET_PROGRAM, started.at("port").get<int>(), {kSysDescr},
       "wrong-password");
  EXPECT_TRUE(eventually([&] {
    const nlohmann::json failed =
        withField(jsonLines(child.err()), "snmp", "user");
    return !failed.is_null() && failed.at("user") == "admin" &&
           failed.at("level") == "warning";
  })) << child.err();
  child.send("quit");
  int status = -1;
  ASSERT_TRUE(eventually([&] { return child.exited(status); }));
  const std::vector<nlohmann::json> log = jsonLines(child.err());
  ASSERT_FALSE(log.empty());
  for (const nlohmann::json& object : log) {
    for (const char* member : {"time", "level", "service", "message"}) {
      EXPECT_TRUE(object.contains(member)) << member << " in " << object;
    }
  }
  const nlohmann::json ipp = withField(log, "ipp", "uri");
  ASSERT_FALSE(ipp.is_null()) << child.err();
  EXPECT_EQ(ipp.at("address"), "127.0.0.1");
  EXPECT_EQ(ipp.at("uri"),
            "ipp://127.0.0.1:" + std::to_string(ipp.at("port").get<int>()) +
                "/ipp/print");
  const nlohmann::json snmp = withField(log, "snmp", "address");
  ASSERT_FALSE(snmp.is_null()) << child.err();
  EXPECT_TRUE(snmp.at("port").is_number());
}

// A bind that fails says which case it is.
TEST_F(ServeDaemonTest, ABindFailureNamesItsCase) {
  UdpPort held;
  const int away = freePort();
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  std::vector<Case> cases = {
      {{"--snmp-port", std::to_string(held.port())},
       "cannot listen on 127.0.0.1 UDP port " + std::to_string(held.port()) +
           ": the port is in use"},
      // TEST-NET-1: an address of no machine.
      {{"--snmp-port", std::to_string(away), "--snmp-address", "192.0.2.1"},
       "cannot listen on 192.0.2.1 UDP port " + std::to_string(away) +
           ": the address is not available on this machine"},
  };
  // Below 1024 without the capability: root gives it up with setpriv;
  // others lack it where the kernel keeps those ports privileged.
  std::vector<std::string> prefix;
  int unprivilegedStart = 1024;
  std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >>
      unprivilegedStart;
  const bool setpriv = fs::exists("/usr/bin/setpriv");
  const bool privileged = ::geteuid() == 0;
  if ((privileged && setpriv) || (!privileged && unprivilegedStart > 161)) {
    cases.push_back({{"--snmp-port", "161"},
                     "cannot listen on 127.0.0.1 UDP port 161: permission "
                     "denied (ports below 1024 need CAP_NET_BIND_SERVICE"});
  } else {
    std::cout << "the permission case is left out: "
              << (privileged ? "no setpriv to give up the capability"
                             : "ports below 1024 are not privileged here")
              << "\n";
  }
  int n = 0;
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--data", "data-" + std::to_string(++n),
                                     "serve",  "--ipp-port",
                                     "0",      "--wsd-interface",
                                     "off"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string program = hostPath();
    if (c.args.back() == "161" && privileged) {
      args.insert(args.begin(),
                  {"--bounding-set", "-net_bind_service", "--inh-caps",
                   "-net_bind_service", "--", program});
      program = "/usr/bin/setpriv";
    }
    const ProcessResult r = runProcess(program, args, work_.string(), "");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos)
        << "expected: " << c.said << "\n"
        << r.err;
  }
  // The IPP server's port in use is said, and taken once it is free.
  const int ippPort = freeTcpPort();
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(ippPort));
  ASSERT_EQ(
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address),
      0);
  ASSERT_EQ(::listen(listener, 1), 0);
  Child& child = serve({"--snmp-port", std::to_string(freePort()), "--ipp-port",
                        std::to_string(ippPort), "--wsd-interface", "off"},
                       {}, "data-ipp");
  EXPECT_TRUE(eventually([&] {
    return child.errHas("cannot listen on 127.0.0.1 TCP port " +
                        std::to_string(ippPort) + ": the port is in use");
  })) << child.err();
  ::close(listener);
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.err();
}

}  // namespace
}  // namespace varn::sorvhost::test
