// `sorv-host serve`'s agent against Debian's stock snmpd, side by side in
// one run:
// - GET and GETBULK throughput on the same scalars (sysContact, sysName,
//   sysLocation) for the same SNMPv3 user with the same master key;
// - a GETBULK walk (max-repetitions 10) of a table of 8 columns at 100 and
//   1,000 rows: ours the alert table with that many alerts, snmpd its
//   nsExtendConfigTable with that many `extend` lines, the same texts in
//   one string column of each;
// - the latency (p50, p99) of one GETBULK step through the 1,000-row table
//   for 1 and 8 clients at once, each client a process of its own;
// - ours alone: what a SET costs at 3, 8 and 2,000 varbinds, and the GET
//   latency while clients send SETs of 2,000 varbinds.
//
// Every agent runs on a free loopback port with configuration and state in
// a folder of this run's own. Sessions are opened before the timing (engine
// discovery and key localisation happen there); rounds alternate between
// the agents, and the median round is reported. Every answer is checked:
// the scalars against the values set, a walk's varbinds by count and by the
// text of each row.
//
// Usage: sorv_snmp_agent_bench [--requests N] [--rounds R] [--tables-only]
//                              [--smoke]
//   --tables-only: the table walks and latencies, not the scalars
//   --smoke: a few requests per case, for CI; prints the tables, times mean
//   nothing there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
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
  // `env`: NAME=VALUE settings of the child's own, over this process's.
  Child(const std::vector<std::string>& argv, const fs::path& dir,
        const std::string& name, const std::vector<std::string>& env = {})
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
      for (const std::string& setting : env) {
        const std::size_t equals = setting.find('=');
        ::setenv(setting.substr(0, equals).c_str(),
                 setting.substr(equals + 1).c_str(), 1);
      }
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

using Name = std::vector<oid>;

struct Varbind {
  Name name;
  u_char type = ASN_NULL;
  std::string text;  // an OCTET STRING's
  long integer = 0;  // an INTEGER's or TimeTicks'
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

  // One GETBULK of `repetitions` from `name`: the varbinds answered, false
  // when no answer came or it was an error.
  bool bulk(const Name& name, long repetitions, std::vector<Varbind>& out) {
    out.clear();
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GETBULK);
    pdu->non_repeaters = 0;
    pdu->max_repetitions = repetitions;
    snmp_add_null_var(pdu, name.data(), name.size());
    netsnmp_pdu* response = nullptr;
    const int rc = snmp_sess_synch_response(handle_, pdu, &response);
    const bool ok =
        rc == STAT_SUCCESS && response && response->errstat == SNMP_ERR_NOERROR;
    if (ok) {
      for (netsnmp_variable_list* v = response->variables; v;
           v = v->next_variable) {
        Varbind& vb = out.emplace_back();
        vb.name.assign(v->name, v->name + v->name_length);
        vb.type = v->type;
        if (v->type == ASN_OCTET_STR) {
          vb.text.assign(reinterpret_cast<const char*>(v->val.string),
                         v->val_len);
        } else if (v->type == ASN_INTEGER || v->type == ASN_TIMETICKS) {
          vb.integer = *v->val.integer;
        }
      }
    }
    if (response) snmp_free_pdu(response);
    return ok;
  }

  // One SET of `count` varbinds, each `name` to the OCTET STRING `value`:
  // the answer's error status, or -1 when no answer came.
  long set(const oid* name, std::size_t length, std::size_t count,
           const std::string& value) {
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_SET);
    for (std::size_t i = 0; i < count; ++i) {
      snmp_pdu_add_variable(pdu, name, length, ASN_OCTET_STR,
                            reinterpret_cast<const u_char*>(value.data()),
                            value.size());
    }
    netsnmp_pdu* response = nullptr;
    const int rc = snmp_sess_synch_response(handle_, pdu, &response);
    const long status =
        rc == STAT_SUCCESS && response ? response->errstat : -1L;
    if (response) snmp_free_pdu(response);
    return status;
  }

  // One GET of `count` varbinds, each `name`: the answer's error status,
  // or -1 when no answer came.
  long getMany(const oid* name, std::size_t length, std::size_t count) {
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    for (std::size_t i = 0; i < count; ++i) {
      snmp_add_null_var(pdu, name, length);
    }
    netsnmp_pdu* response = nullptr;
    const int rc = snmp_sess_synch_response(handle_, pdu, &response);
    const long status =
        rc == STAT_SUCCESS && response ? response->errstat : -1L;
    if (response) snmp_free_pdu(response);
    return status;
  }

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

using Options = sorv_bench::PeerOptions;

// --- The tables ------------------------------------------------------------

const Name kAlertEntry = {1, 3, 6, 1, 2, 1, 43, 18, 1, 1};
// nsExtendConfigEntry: columns 2 to 7, 20 and 21, indexed by the token.
const Name kExtendConfigEntry = {1, 3, 6, 1, 4, 1, 8072, 1, 3, 2, 2, 1};
constexpr long kRepetitions = 10;
constexpr std::size_t kColumns = 8;

// The text of row `row` (from 1): an alert's description in ours, an
// extend's arguments in snmpd's.
std::string rowText(int row) {
  char text[64];
  std::snprintf(text, sizeof text, "Alert number %04d: paper tray low", row);
  return text;
}

bool inSubtree(const Name& root, const Name& name) {
  return name.size() > root.size() &&
         std::equal(root.begin(), root.end(), name.begin());
}

// A GETBULK walk of the subtree at `root`, as snmpbulkwalk makes it: the
// varbinds in it, in order; false when a request went unanswered.
bool walk(Session& session, const Name& root, std::vector<Varbind>& all) {
  all.clear();
  Name from = root;
  std::vector<Varbind> got;
  // Bounded: a table of this benchmark has at most 8,000 cells.
  for (int request = 0; request < 100000; ++request) {
    if (!session.bulk(from, kRepetitions, got)) return false;
    if (got.empty()) return true;
    for (Varbind& v : got) {
      if (v.type == SNMP_ENDOFMIBVIEW || !inSubtree(root, v.name)) return true;
      all.push_back(std::move(v));
    }
    from = all.back().name;
  }
  return false;
}

// Whether a walk holds `rows` rows of 8 columns, column by column, and the
// string column at `textColumn` (0 to 7) holds each row's text in order.
bool walkIsRight(const std::vector<Varbind>& cells, std::size_t rows,
                 std::size_t textColumn) {
  if (cells.size() != rows * kColumns) return false;
  for (std::size_t r = 0; r < rows; ++r) {
    const Varbind& v = cells[textColumn * rows + r];
    if (v.type != ASN_OCTET_STR || v.text != rowText(static_cast<int>(r + 1))) {
      return false;
    }
  }
  return true;
}

// One agent serving a table of `rows` rows, with a session to it.
struct TableAgent {
  std::unique_ptr<Child> process;
  int port = 0;
  Name entry;
  std::size_t textColumn = 0;
  std::unique_ptr<Session> session;
};

// Ours: `serve` on a data folder of its own, seeded with `rows` alerts.
TableAgent ourTable(const fs::path& dir, int rows) {
  TableAgent agent;
  const std::string name = "ours-" + std::to_string(rows);
  const fs::path data = dir / ("data-" + std::to_string(rows));
  const std::string host = SORV_HOST_PATH;
  {
    Child set({host, "--data", data.string(), "set",
               std::string("ATTR_SNMP_ADMIN_PASSWORD=") + kPassword},
              dir, name + "-set");
    if (set.wait() != 0) {
      throw std::runtime_error("storing the password failed: " + set.err());
    }
  }
  {
    std::ofstream seed(data / "backends.conf", std::ios::trunc);
    for (int i = 1; i <= rows; ++i) {
      seed << "alert = " << 10000 + i << " | normal | trained | input | "
           << rowText(i) << "\n";
    }
  }
  agent.port = freePort();
  agent.process = std::make_unique<Child>(
      std::vector<std::string>{host, "--data", data.string(), "serve",
                               "--snmp-port", std::to_string(agent.port)},
      dir, name);
  agent.entry = kAlertEntry;
  agent.textColumn = 6;  // prtAlertDescription, column 8
  return agent;
}

// Stock snmpd: `rows` extend lines, tokens e0001... in the table's order.
TableAgent stockTable(const fs::path& dir, int rows, const char* keyHex) {
  TableAgent agent;
  const std::string name = "stock-" + std::to_string(rows);
  const fs::path own = dir / name;
  fs::create_directories(own / "persist");
  {
    std::ofstream out(own / "snmpd.conf");
    out << "createUser admin MD5 -m 0x" << keyHex << " AES -m 0x" << keyHex
        << "\nrouser admin auth\n"
        << "engineID sorv-bench-" << rows << "\n";
    for (int i = 1; i <= rows; ++i) {
      char token[16];
      std::snprintf(token, sizeof token, "e%04d", i);
      out << "extend " << token << " /bin/echo " << rowText(i) << "\n";
    }
  }
  agent.port = freePort();
  agent.process = std::make_unique<Child>(
      std::vector<std::string>{SNMPD_PATH, "-f", "-C", "-c",
                               (own / "snmpd.conf").string(), "-Lf",
                               (own / "log").string(),
                               "udp:127.0.0.1:" + std::to_string(agent.port)},
      dir, name,
      std::vector<std::string>{"SNMP_PERSISTENT_DIR=" +
                               (own / "persist").string()});
  agent.entry = kExtendConfigEntry;
  agent.textColumn = 1;  // nsExtendArgs, column 3
  return agent;
}

// Opens the session and waits (bounded) until the agent answers the whole
// table; false if it never does.
bool tableReady(TableAgent& agent, const std::array<u_char, 16>& key,
                std::size_t rows) {
  std::vector<Varbind> cells;
  for (int i = 0; i < 50; ++i) {
    if (!agent.session) {
      try {
        agent.session = std::make_unique<Session>(agent.port, key, false);
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
    }
    if (walk(*agent.session, agent.entry, cells) &&
        walkIsRight(cells, rows, agent.textColumn)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

double percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const std::size_t at = static_cast<std::size_t>(p * (sorted.size() - 1));
  return sorted[at];
}

// `clients` processes at once, each with a session of its own, each making
// `requests` GETBULK steps through the table (from the entry, on from the
// last name answered, back to the entry at the table's end). The latency of
// every request in microseconds; a failed request counts in `failures`.
std::vector<double> latencies(const TableAgent& agent,
                              const std::array<u_char, 16>& key, int clients,
                              int requests, int& failures) {
  struct Worker {
    pid_t pid = -1;
    int ready = -1;   // the worker's byte: its session is open
    int go = -1;      // ours to it: start
    int result = -1;  // its failures, its count and its latencies
  };
  std::vector<Worker> workers(static_cast<std::size_t>(clients));
  for (Worker& w : workers) {
    int ready[2], go[2], result[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0 || ::pipe(result) != 0) {
      throw std::runtime_error("pipe failed");
    }
    w.pid = ::fork();
    if (w.pid == 0) {
      // The worker: no destructor of the parent's objects runs here.
      ::close(ready[0]);
      ::close(go[1]);
      ::close(result[0]);
      int status = 1;
      try {
        Session session(agent.port, key, false);
        char byte = 1;
        if (::write(ready[1], &byte, 1) == 1 && ::read(go[0], &byte, 1) == 1) {
          std::vector<double> took;
          took.reserve(static_cast<std::size_t>(requests));
          std::int64_t failed = 0;
          Name from = agent.entry;
          std::vector<Varbind> got;
          for (int i = 0; i < requests; ++i) {
            const auto start = Clock::now();
            const bool ok = session.bulk(from, kRepetitions, got);
            took.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start)
                    .count());
            if (!ok || got.empty()) {
              ++failed;
              from = agent.entry;
              continue;
            }
            from = inSubtree(agent.entry, got.back().name) ? got.back().name
                                                           : agent.entry;
          }
          const std::int64_t count = static_cast<std::int64_t>(took.size());
          const auto put = [&](const void* bytes, std::size_t n) {
            const char* p = static_cast<const char*>(bytes);
            while (n > 0) {
              const ssize_t wrote = ::write(result[1], p, n);
              if (wrote <= 0) return false;
              p += wrote;
              n -= static_cast<std::size_t>(wrote);
            }
            return true;
          };
          if (put(&failed, sizeof failed) && put(&count, sizeof count) &&
              put(took.data(), took.size() * sizeof(double))) {
            status = 0;
          }
        }
      } catch (...) {
      }
      ::_exit(status);
    }
    ::close(ready[1]);
    ::close(go[0]);
    ::close(result[1]);
    w.ready = ready[0];
    w.go = go[1];
    w.result = result[0];
  }
  const auto get = [](int fd, void* bytes, std::size_t n) {
    char* p = static_cast<char*>(bytes);
    while (n > 0) {
      const ssize_t got = ::read(fd, p, n);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  };
  bool ok = true;
  for (Worker& w : workers) {
    char byte = 0;
    ok = get(w.ready, &byte, 1) && ok;
  }
  for (Worker& w : workers) {
    const char byte = 1;
    if (ok && ::write(w.go, &byte, 1) != 1) ok = false;
    ::close(w.go);  // a worker not started ends here
  }
  std::vector<double> all;
  for (Worker& w : workers) {
    std::int64_t failed = 0;
    std::int64_t count = 0;
    if (ok && get(w.result, &failed, sizeof failed) &&
        get(w.result, &count, sizeof count) && count >= 0 &&
        count <= requests) {
      std::vector<double> took(static_cast<std::size_t>(count));
      if (get(w.result, took.data(), took.size() * sizeof(double))) {
        all.insert(all.end(), took.begin(), took.end());
        failures += static_cast<int>(failed);
      } else {
        ok = false;
      }
    } else {
      ok = false;
    }
    ::close(w.ready);
    ::close(w.result);
    int status = 0;
    ::waitpid(w.pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = false;
  }
  if (!ok) throw std::runtime_error("a latency client failed");
  return all;
}

// The walks at 100 and 1,000 rows, and the latencies at the larger one.
// false when an agent failed or answered wrongly.
bool runTables(const Options& options, const fs::path& dir,
               const std::array<u_char, 16>& key, const char* keyHex) {
  const int sizes[] = {100, 1000};
  const int rounds = options.smoke ? 1 : options.rounds;
  // Both sizes of both agents serve at once, and every round walks each
  // once, the order turning from round to round: the sizes and the agents
  // are compared in the same stretches of time.
  struct Walked {
    TableAgent agent;
    int rows;
    bool ours;
    std::vector<double> times;  // ms per walk, one a round
  };
  std::vector<Walked> walked;
  for (int rows : sizes) {
    walked.push_back({ourTable(dir, rows), rows, true, {}});
    walked.push_back({stockTable(dir, rows, keyHex), rows, false, {}});
  }
  for (Walked& w : walked) {
    if (!tableReady(w.agent, key, static_cast<std::size_t>(w.rows))) {
      std::fprintf(stderr, "an agent does not serve its %d rows: %s\n", w.rows,
                   w.agent.process->err().c_str());
      return false;
    }
  }
  int failures = 0;
  std::vector<Varbind> cells;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < walked.size(); ++k) {
      Walked& w = walked[(k + static_cast<std::size_t>(round)) % walked.size()];
      // Some 200 ms of walking a round at either size.
      const int walks = options.smoke ? 1 : std::max(1, 2000 / w.rows);
      const std::size_t n = static_cast<std::size_t>(w.rows);
      double total = 0;
      for (int i = 0; i < walks; ++i) {
        const auto start = Clock::now();
        const bool ok = walk(*w.agent.session, w.agent.entry, cells);
        total += std::chrono::duration<double, std::milli>(Clock::now() - start)
                     .count();
        if (!ok || !walkIsRight(cells, n, w.agent.textColumn)) ++failures;
      }
      w.times.push_back(total / walks);
    }
  }
  // The median over the rounds of a ratio of two walks of the same round.
  const auto ratio = [&](const Walked& top, const Walked& bottom) {
    std::vector<double> each;
    for (std::size_t r = 0; r < top.times.size(); ++r) {
      each.push_back(top.times[r] / bottom.times[r]);
    }
    return median(each);
  };

  struct Latency {
    int clients;
    double ourP50, ourP99, stockP50, stockP99;
  };
  std::vector<Latency> latency;
  const TableAgent& ours = walked[2].agent;
  const TableAgent& stock = walked[3].agent;
  // Short rounds, alternating, so that a stall of the machine falls on both
  // agents' tails alike: 1,000 requests a round in all (8 for --smoke).
  for (int clients : {1, 8}) {
    const int requests = (options.smoke ? 8 : 1000) / clients;
    std::vector<double> ourAll;
    std::vector<double> stockAll;
    for (int round = 0; round < rounds; ++round) {
      for (int which = 0; which < 2; ++which) {
        const bool oursNow = ((round + which) % 2) == 0;
        const std::vector<double> took =
            latencies(oursNow ? ours : stock, key, clients, requests, failures);
        auto& into = oursNow ? ourAll : stockAll;
        into.insert(into.end(), took.begin(), took.end());
      }
    }
    std::sort(ourAll.begin(), ourAll.end());
    std::sort(stockAll.begin(), stockAll.end());
    latency.push_back({clients, percentile(ourAll, 0.5),
                       percentile(ourAll, 0.99), percentile(stockAll, 0.5),
                       percentile(stockAll, 0.99)});
  }

  std::printf(
      "\n| GETBULK walk of a table of 8 columns, max-repetitions %ld, "
      "authNoPriv (median of %d rounds) | sorv-host serve (ms per walk) | "
      "stock snmpd (ms per walk) | ratio (ours/stock) |\n"
      "|---|---:|---:|---:|\n",
      kRepetitions, rounds);
  for (std::size_t i = 0; i + 1 < walked.size(); i += 2) {
    std::printf("| %d rows | %.2f | %.2f | %.2f |\n", walked[i].rows,
                median(walked[i].times), median(walked[i + 1].times),
                ratio(walked[i], walked[i + 1]));
  }
  std::printf("| %d rows against %d (time ×) | %.1f | %.1f | – |\n", sizes[1],
              sizes[0], ratio(walked[2], walked[0]),
              ratio(walked[3], walked[1]));
  std::printf(
      "\n| One GETBULK step (max-repetitions %ld) through %d rows, "
      "authNoPriv, %d rounds of %d requests in all per agent | ours p50 (µs) | "
      "ours "
      "p99 (µs) | stock p50 (µs) | stock p99 (µs) | p99 ratio (ours/stock) "
      "|\n"
      "|---|---:|---:|---:|---:|---:|\n",
      kRepetitions, sizes[1], rounds, options.smoke ? 8 : 1000);
  for (const Latency& l : latency) {
    std::printf("| %d client%s at once | %.0f | %.0f | %.0f | %.0f | %.2f |\n",
                l.clients, l.clients == 1 ? "" : "s", l.ourP50, l.ourP99,
                l.stockP50, l.stockP99, l.ourP99 / l.stockP99);
  }
  if (failures != 0) {
    std::fprintf(stderr, "%d walks or steps were answered wrongly\n", failures);
    return false;
  }
  return true;
}

// The scalars: GET and GETBULK rates of both agents; 0 when every answer
// was right.
int runScalars(const Options& options, const fs::path& dir,
               const std::array<u_char, 16>& key, const char* keyHexText) {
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
    out << "createUser admin MD5 -m 0x" << keyHexText << " AES -m 0x"
        << keyHexText << "\nrouser admin auth\n";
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

// A SET's cost on our agent: the time to answer a SET of 3 varbinds, of 8
// (the most taken) and of 2,000 (refused tooBig, nothing looked at), and
// the latency of a GET of sysContact.0 while 0, 1 or 8 clients send SETs of
// 2,000 varbinds without pause. Each flooding client is a process of its
// own, stopped after the GETs. 0 when every answer was as expected.
int runSetCost(const Options& options, const fs::path& dir,
               const std::array<u_char, 16>& key) {
  const std::string host = SORV_HOST_PATH;
  const fs::path data = dir / "set-data";
  {
    Child set({host, "--data", data.string(), "set",
               std::string("ATTR_SNMP_ADMIN_PASSWORD=") + kPassword},
              dir, "set-cost-password");
    if (set.wait() != 0) {
      throw std::runtime_error("storing the password failed: " + set.err());
    }
  }
  const int port = freePort();
  Child ours({host, "--data", data.string(), "serve", "--snmp-port",
              std::to_string(port)},
             dir, "set-cost");
  const oid sysLocation[] = {1, 3, 6, 1, 2, 1, 1, 6, 0};
  const oid sysContact[] = {1, 3, 6, 1, 2, 1, 1, 4, 0};
  Session admin(port, key, true);
  bool up = false;
  for (int i = 0; i < 50 && !up; ++i) {
    up = admin.set(sysLocation, OID_LENGTH(sysLocation), 1, "start") ==
         SNMP_ERR_NOERROR;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!up) {
    std::fprintf(stderr, "the agent does not take a SET: %s\n",
                 ours.err().c_str());
    return 1;
  }
  int failures = 0;
  const int requests = options.smoke ? 3 : 200;
  std::printf(
      "\n| SET of sysLocation.0 N times, authPriv (AES), our agent "
      "(median of %d) | answer | ms per SET |\n|---|---|---:|\n",
      requests);
  const struct {
    std::size_t count;
    long expected;
  } sizes[] = {{3, SNMP_ERR_NOERROR},
               {8, SNMP_ERR_NOERROR},
               {9, SNMP_ERR_TOOBIG},
               {2000, SNMP_ERR_TOOBIG}};
  for (const auto& size : sizes) {
    std::vector<double> took;
    for (int i = 0; i < requests; ++i) {
      const auto start = Clock::now();
      const long status = admin.set(sysLocation, OID_LENGTH(sysLocation),
                                    size.count, "v" + std::to_string(i));
      took.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - start)
              .count());
      if (status != size.expected) ++failures;
    }
    std::printf("| %zu varbinds | %s | %.2f |\n", size.count,
                size.expected == SNMP_ERR_NOERROR ? "noError" : "tooBig",
                median(took));
  }
  // For scale: a GET of as many varbinds, which no bound refuses.
  {
    std::vector<double> took;
    long status = 0;
    for (int i = 0; i < requests; ++i) {
      const auto start = Clock::now();
      status = admin.getMany(sysContact, OID_LENGTH(sysContact), 2000);
      took.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - start)
              .count());
      if (status < 0) ++failures;
    }
    std::printf("| for scale: GET of sysContact.0 2000 times | %s | %.2f |\n",
                status == SNMP_ERR_NOERROR  ? "noError"
                : status == SNMP_ERR_TOOBIG ? "tooBig"
                                            : "an error",
                median(took));
  }

  std::printf(
      "\n| GET sysContact.0, authNoPriv, while clients send SETs of 2,000 "
      "varbinds | GETs | p50 (ms) | p99 (ms) | GETs unanswered in 1 s |\n"
      "|---|---:|---:|---:|---:|\n");
  for (const int flooders : {0, 1, 8}) {
    std::vector<pid_t> pids;
    for (int f = 0; f < flooders; ++f) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        int status = 0;
        try {
          Session session(port, key, true);
          // Bounded: stopped by the parent long before.
          for (int i = 0; i < 100000; ++i) {
            session.set(sysLocation, OID_LENGTH(sysLocation), 2000, "flood");
          }
        } catch (...) {
          status = 1;
        }
        ::_exit(status);
      }
      pids.push_back(pid);
    }
    if (flooders > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Session reader(port, key, false);
    const int gets = options.smoke ? 10 : 500;
    std::vector<double> took;
    int unanswered = 0;
    for (int i = 0; i < gets; ++i) {
      const auto start = Clock::now();
      const auto got =
          reader.request(false, sysContact, OID_LENGTH(sysContact));
      took.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - start)
              .count());
      if (got.size() != 1) ++unanswered;
    }
    for (const pid_t pid : pids) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::sort(took.begin(), took.end());
    std::printf("| %d flooding client%s | %d | %.2f | %.2f | %d |\n", flooders,
                flooders == 1 ? "" : "s", gets, percentile(took, 0.5),
                percentile(took, 0.99), unanswered);
  }
  if (failures != 0) {
    std::fprintf(stderr, "%d SETs were answered otherwise than expected\n",
                 failures);
    return 1;
  }
  return 0;
}

int run(const Options& options) {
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

  init_snmp("sorv-snmp-bench");
  if (!options.tablesOnly &&
      runScalars(options, dir, key, keyHex.data()) != 0) {
    return 1;
  }
  if (!runTables(options, dir, key, keyHex.data())) return 1;
  return options.tablesOnly ? 0 : runSetCost(options, dir, key);
}

}  // namespace

int main(int argc, char** argv) {
  return sorv_bench::peerMain("sorv_snmp_agent_bench", argc, argv, {3000, 15},
                              run, /*hasTables=*/true);
}
