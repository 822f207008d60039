// GET and GETBULK throughput of `sorv-host serve`'s agent against Debian's
// stock snmpd, serving the same objects (sysContact, sysName, sysLocation)
// to the same SNMPv3 user with the same master key, side by side in one run.
//
// Both agents run on free loopback ports with configuration and state in a
// folder of this run's own. One Net-SNMP client session per agent and
// security level is opened (engine discovery and key localisation happen
// there, outside the timed loop); then rounds alternate between the agents,
// each round a fixed number of synchronous requests, and the median round
// rate is reported. Every answer is checked against the values set.
//
// Usage: sorv_snmp_agent_bench [--requests N] [--rounds R] [--smoke]
//   --smoke: a few requests per case, for CI; prints the table, times mean
//   nothing there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on

#include "password/password.h"
#include "peer_main.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "maplesyrup";
const std::array<std::pair<const char*, const char*>, 3> kValues = {{
    {"sysContact", "Front desk, room 2"},
    {"sysName", "printer-7"},
    {"sysLocation", "Print room 2"},
}};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int freePort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot bind a loopback UDP port");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A child process: standard input a pipe, outputs in files; killed at the
// end if it is still running.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const fs::path& dir,
        const std::string& name)
      : err_(dir / (name + ".err")) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[0], 0);
      ::close(fds[0]);
      ::close(fds[1]);
      std::FILE* out = std::fopen((dir / (name + ".out")).c_str(), "w");
      std::FILE* err = std::fopen(err_.c_str(), "w");
      if (!out || !err || ::chdir(dir.c_str()) != 0) ::_exit(127);
      ::dup2(::fileno(out), 1);
      ::dup2(::fileno(err), 2);
      std::vector<char*> args;
      for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(fds[0]);
    input_ = fds[1];
  }
  ~Child() { stop(); }
  void send(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(input_, text.data(), text.size()) < 0) {
      throw std::runtime_error("cannot write to a child");
    }
  }
  std::string err() const { return readFile(err_); }
  // Waits at most 30 s for the child to end; its exit status, or -1.
  int wait() {
    for (int i = 0; i < 600 && pid_ > 0; ++i) {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

 private:
  fs::path err_;
  pid_t pid_ = -1;
  int input_ = -1;
};

// An open SNMPv3 session to one agent, as admin with the master key.
class Session {
 public:
  Session(int port, const std::array<u_char, 16>& key, bool privacy) {
    netsnmp_session s;
    snmp_sess_init(&s);
    peer_ = "udp:127.0.0.1:" + std::to_string(port);
    s.peername = peer_.data();
    s.version = SNMP_VERSION_3;
    s.securityName = const_cast<char*>("admin");
    s.securityNameLen = 5;
    s.securityLevel =
        privacy ? SNMP_SEC_LEVEL_AUTHPRIV : SNMP_SEC_LEVEL_AUTHNOPRIV;
    s.securityAuthProto = usmHMACMD5AuthProtocol;
    s.securityAuthProtoLen = USM_AUTH_PROTO_MD5_LEN;
    std::memcpy(s.securityAuthKey, key.data(), key.size());
    s.securityAuthKeyLen = key.size();
    if (privacy) {
      s.securityPrivProto = usmAESPrivProtocol;
      s.securityPrivProtoLen = USM_PRIV_PROTO_AES_LEN;
      std::memcpy(s.securityPrivKey, key.data(), key.size());
      s.securityPrivKeyLen = key.size();
    }
    s.retries = 0;
    s.timeout = 1000000;
    handle_ = snmp_sess_open(&s);
    if (!handle_) throw std::runtime_error("cannot open a session to " + peer_);
  }
  ~Session() {
    if (handle_) snmp_sess_close(handle_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // One GET of `name` or one GETBULK (max-repetitions 3 from sysUpTime.0);
  // the values answered, in order.
  std::vector<std::string> request(bool bulk, const oid* name,
                                   std::size_t length) {
    netsnmp_pdu* pdu = snmp_pdu_create(bulk ? SNMP_MSG_GETBULK : SNMP_MSG_GET);
    if (bulk) {
      pdu->non_repeaters = 0;
      pdu->max_repetitions = 3;
    }
    snmp_add_null_var(pdu, name, length);
    netsnmp_pdu* response = nullptr;
    const int rc = snmp_sess_synch_response(handle_, pdu, &response);
    std::vector<std::string> values;
    if (rc == STAT_SUCCESS && response &&
        response->errstat == SNMP_ERR_NOERROR) {
      for (netsnmp_variable_list* v = response->variables; v;
           v = v->next_variable) {
        if (v->type == ASN_OCTET_STR) {
          values.emplace_back(reinterpret_cast<const char*>(v->val.string),
                              v->val_len);
        } else {
          values.emplace_back("?");
        }
      }
    }
    if (response) snmp_free_pdu(response);
    return values;
  }

 private:
  std::string peer_;
  void* handle_ = nullptr;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int run(const sorv_bench::PeerOptions& options) {
  std::string pattern =
      (fs::temp_directory_path() / "sorv-snmp-bench-XXXXXX").string();
  const char* made = ::mkdtemp(pattern.data());
  if (!made) throw std::runtime_error("cannot make a temporary folder");
  const fs::path dir = made;
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } cleanup{dir};

  // Net-SNMP, in this process and in snmpd, reads configuration and keeps
  // state in this run's folder only, and loads no MIB files.
  const fs::path conf = dir / "conf";
  fs::create_directories(conf / "persist");
  fs::create_directories(dir / "snmpd" / "persist");
  std::ofstream(conf / "snmp.conf") << "mibs :\n";
  ::setenv("SNMPCONFPATH", conf.c_str(), 1);
  ::setenv("SNMP_PERSISTENT_DIR", (conf / "persist").c_str(), 1);

  std::array<char, 33> keyHex{};
  if (Password_to_HmacMd5Str(kPassword, keyHex.data(), keyHex.size()) != 0) {
    throw std::runtime_error("cannot derive the key");
  }
  std::array<u_char, 16> key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<u_char>(
        std::stoi(std::string(keyHex.data() + 2 * i, 2), nullptr, 16));
  }

  // Our agent.
  const int ourPort = freePort();
  const std::string host = SORV_HOST_PATH;
  {
    Child set({host, "--data", (dir / "data").string(), "set",
               std::string("ATTR_SNMP_ADMIN_PASSWORD=") + kPassword},
              dir, "set");
    if (set.wait() != 0) {
      throw std::runtime_error("storing the password failed: " + set.err());
    }
  }
  Child ours({host, "--data", (dir / "data").string(), "serve", "--snmp-port",
              std::to_string(ourPort)},
             dir, "ours");
  for (const auto& [name, value] : kValues) {
    ours.send(std::string("snmp set ") + name + " \"" + value + "\"");
  }

  // Stock snmpd: the same objects, the same user and master key.
  const int stockPort = freePort();
  {
    std::ofstream out(dir / "snmpd" / "snmpd.conf");
    out << "createUser admin MD5 -m 0x" << keyHex.data() << " AES -m 0x"
        << keyHex.data() << "\nrouser admin auth\n";
    for (const auto& [name, value] : kValues) {
      out << name << " " << value << "\n";
    }
  }
  Child stock(
      {SNMPD_PATH, "-f", "-C", "-c", (dir / "snmpd" / "snmpd.conf").string(),
       "-Lf", (dir / "snmpd" / "log").string(),
       "udp:127.0.0.1:" + std::to_string(stockPort)},
      dir, "stock");

  const oid sysContact[] = {1, 3, 6, 1, 2, 1, 1, 4, 0};
  const oid sysUpTime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
  const std::vector<std::string> all = {kValues[0].second, kValues[1].second,
                                        kValues[2].second};

  init_snmp("sorv-snmp-bench");
  struct Case {
    const char* name;
    bool bulk;
    bool privacy;
  };
  // The client keeps one USM user per engine and name, made by the first
  // session that names it: with privacy first, the user has both keys.
  const Case cases[] = {
      {"GET sysContact.0, authPriv (AES)", false, true},
      {"GETBULK 3 from sysUpTime.0, authPriv (AES)", true, true},
      {"GET sysContact.0, authNoPriv", false, false},
      {"GETBULK 3 from sysUpTime.0, authNoPriv", true, false}};
  const int requests = options.smoke ? 20 : options.requests;
  const int rounds = options.smoke ? 1 : options.rounds;

  // Waits (bounded) until both agents answer what was set.
  const auto ready = [&](Session& session) {
    for (int i = 0; i < 20; ++i) {
      if (session.request(false, sysContact, OID_LENGTH(sysContact)) ==
          std::vector<std::string>{all[0]}) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };

  std::printf(
      "| Request (%d per round, median of %d rounds) | sorv-host serve "
      "(req/s) | stock snmpd (req/s) | ratio (stock/ours) |\n"
      "|---|---:|---:|---:|\n",
      requests, rounds);
  int failures = 0;
  for (const Case& c : cases) {
    Session ourSession(ourPort, key, c.privacy);
    Session stockSession(stockPort, key, c.privacy);
    if (!ready(ourSession) || !ready(stockSession)) {
      std::fprintf(stderr, "an agent does not answer: %s\n%s\n",
                   ours.err().c_str(), stock.err().c_str());
      return 1;
    }
    const std::vector<std::string> expected =
        c.bulk ? all : std::vector<std::string>{all[0]};
    // Untimed warm-up of both, then the timed rounds.
    for (Session* session : {&ourSession, &stockSession}) {
      for (int i = 0; i < requests / 10; ++i) {
        session->request(
            c.bulk, c.bulk ? sysUpTime : sysContact,
            c.bulk ? OID_LENGTH(sysUpTime) : OID_LENGTH(sysContact));
      }
    }
    std::vector<double> ourRates;
    std::vector<double> stockRates;
    for (int round = 0; round < rounds; ++round) {
      for (int which = 0; which < 2; ++which) {
        // Alternate which agent goes first from round to round.
        const bool oursNow = ((round + which) % 2) == 0;
        Session& session = oursNow ? ourSession : stockSession;
        const auto start = Clock::now();
        for (int i = 0; i < requests; ++i) {
          const auto got =
              c.bulk
                  ? session.request(true, sysUpTime, OID_LENGTH(sysUpTime))
                  : session.request(false, sysContact, OID_LENGTH(sysContact));
          if (got != expected) ++failures;
        }
        const double seconds =
            std::chrono::duration<double>(Clock::now() - start).count();
        (oursNow ? ourRates : stockRates).push_back(requests / seconds);
      }
    }
    const double ourRate = median(ourRates);
    const double stockRate = median(stockRates);
    std::printf("| %s | %.0f | %.0f | %.2f |\n", c.name, ourRate, stockRate,
                stockRate / ourRate);
  }
  if (failures != 0) {
    std::fprintf(stderr, "%d answers differed from the values set\n", failures);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return sorv_bench::peerMain("sorv_snmp_agent_bench", argc, argv, {3000, 15},
                              run);
}
