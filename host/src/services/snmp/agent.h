// The inside of SnmpAgent (Net-SNMP builds only): the state shared between
// the callers' threads and the agent thread, the work queue between them,
// and the agent thread's own state. Its members are defined by concern:
//   agent_thread.cpp  starting, the thread's loop, the work queue, stopping
//   agent_files.cpp   the agent's folder: its lock, its engine state, and
//                     Net-SNMP's settings (it reads no file)
//   mib_system.cpp, mib_alerts.cpp, mib_arc.cpp, mib_passwords.cpp,
//                     mib_usm_stats.cpp  the MIB objects (the alert table by
//                     index, table.cpp, from alert_rows.cpp; the system group's
//                     SET through settings_set.cpp, the passwords' through
//                     password_set.cpp)
//   notification.cpp  the input-channel notification
//   users.cpp         the SNMPv3 users and the refresh of their keys
//
// Threads: members under "On the agent thread" are called there only; the
// fields under `mutex` are read and written by any thread with it held.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/snmp/alert_rows.h"
#include "services/snmp/engine_state.h"
#include "services/snmp/log_limiter.h"
#include "services/snmp/mib.h"
#include "services/snmp/password_set.h"
#include "services/snmp/settings_set.h"
#include "services/snmp/snmp_agent.h"
#include "services/snmp/table.h"
#include "services/wake_pipe.h"
#include "varn/safe_folder.h"

namespace varn::sorvhost {

namespace snmp {

constexpr const char* kAppName = "sorv-agent";
constexpr std::size_t kKeyBytes = 16;  // an HMAC-MD5 master key

// 32 hex digits to the 16 bytes of a master key; false when they are not.
bool parseKey(const std::string& text, std::array<u_char, kKeyBytes>& key);

template <std::size_t N>
void wipe(std::array<u_char, N>& bytes) {
  volatile u_char* p = bytes.data();
  for (std::size_t i = 0; i < N; ++i) p[i] = 0;
}

using Note = std::function<void(const std::string&)>;

// The agent's folder, held open while the agent runs, with its lock.
struct AgentFiles {
  varn::file::SafeFolder folder;
  varn::file::SafeFolder netSnmp;  // the folder Net-SNMP may look in
  varn::file::FileLock lock;
  EngineState engine;  // as saved, when `known`
  bool known = false;
};

// Opens (makes) the agent's folder `stateDir`, takes its lock and reads
// the engine state saved; a file there that is not the agent's is named
// through `note`. The error line (another serve holds the lock, a planted
// object, a damaged engine file), or empty; nothing is changed then.
std::string openAgentFiles(const std::string& stateDir, AgentFiles& files,
                           const Note& note);

// Writes `state` to the engine file durably; the error line, or empty.
std::string saveEngineState(const AgentFiles& files, const EngineState& state);

// Net-SNMP's settings: it reads and writes no file. Before init_agent().
void configureNetSnmp(const AgentFiles& files);

// The SNMP error of a SET's outcome (mib_system.cpp).
int errorOf(SetStatus status);

// Hands Net-SNMP the agent's configuration lines (no MIB modules, its
// access), from memory. Before init_snmp().
void rememberConfigLines();

}  // namespace snmp

struct SnmpAgent::Impl {
  SnmpAgentConfig config;
  SnmpAgentSources sources;
  std::thread thread;
  WakePipe wake;

  mutable std::mutex mutex;  // guards the fields below
  bool stopping = false;
  bool running = false;
  std::int32_t port = 0;
  std::string engineIdHex;
  std::int64_t engineBoots = 0;
  struct Move {
    std::int32_t port;
    std::promise<bool> done;
  };
  // The work queue: port moves and notifications, handed in by any thread,
  // and whether the port should be open.
  std::deque<Move> moves;
  std::deque<int> notifications;
  bool wantOpen = true;
  bool open = false;  // whether the port is open (nsap >= 0)

  // The agent thread's own state.
  std::vector<std::unique_ptr<snmp::Subtree> > subtrees;
  std::vector<std::unique_ptr<snmp::Table> > tables;
  snmp::AlertRows alerts;  // the alert list as last read
  // The SET of the system group's settings under way, through the sources.
  snmp::SettingsSet systemSet{
      {[this](const std::string& name) { return sources.variable(name); },
       [this](const std::vector<snmp::Assignment>& a) {
         sources.setVariables(a);
       }}};
  // The SET of the passwords under way, through the sources.
  snmp::PasswordSet passwordSet{
      {[this](const std::vector<snmp::PasswordAssignment>& passwords) {
        return sources.setPasswords(passwords);
      }}};
  int nsap = -1;            // the open port's session, -1 when closed
  bool openFailed = false;  // whether opening the port again failed
  snmp::AgentFiles files;
  std::array<u_char, 32> engineId{};
  std::size_t engineIdLen = 0;
  std::string adminKey;     // as stored; empty: no user
  std::string customerKey;  // likewise
  std::string keysError;    // why the keys could not be read last, or empty
  int lastStatus = 0;
  std::function<void(const std::string&)> logNote;
  snmp::LogLimiter logLimiter;
  // The lines of failed SETs, limited on their own: a flood of Net-SNMP's
  // lines never hides them.
  snmp::LogLimiter setLogLimiter;
  std::string setNames;  // the settings of the SET under way, for its lines

  void note(const std::string& line) const {
    if (config.note) config.note(line);
  }
  // A line that says something went wrong, at warning.
  void warn(const std::string& line) const { config.note.warning(line); }

  // --- On the agent thread (agent_thread.cpp) -----------------------------
  void run(std::promise<std::string>& ready);
  std::string setUp();
  void tearDown();
  void loop();
  void serveWork();
  void applyOpen(bool want);
  // Opens `at`; the handle of the new listening session, or -1.
  int listen(std::int32_t at);

  // --- On the agent thread: the MIB objects -------------------------------
  std::vector<snmp::Entry> systemEntries();  // mib_system.cpp
  snmp::Writer systemWriter();               // mib_system.cpp
  // Says a SET's failure, rate-limited (mib_system.cpp).
  void sayOutcome(const std::string& line);
  snmp::Table alertTable();  // mib_alerts.cpp
  // A table over the agent's copy of the alert list (mib_alerts.cpp): its
  // rows brought up to date once a request, each cell filled by `fill`
  // from its row of the copy the request counted.
  snmp::Table alertRowsTable(
      snmp::Oid entry, snmp::TableShape shape,
      std::function<void(netsnmp_variable_list*, const snmp::AlertRow&,
                         snmp::SubId column)>
          fill);
  std::vector<snmp::Entry> arcEntries();       // mib_arc.cpp
  snmp::Table alertCodeTable();                // mib_arc.cpp
  static snmp::Oid passwordsOid();             // mib_passwords.cpp, arc.3
  std::vector<snmp::Entry> passwordEntries();  // mib_passwords.cpp
  snmp::Writer passwordWriter();               // mib_passwords.cpp
  static snmp::Oid usmStatsOid();              // mib_usm_stats.cpp
  std::vector<snmp::Entry> usmStatsEntries();  // mib_usm_stats.cpp
  void sendNotification(int value);            // notification.cpp

  // --- On the agent thread: the users (users.cpp) -------------------------
  void removeUser(const char* name);
  void addUser(const char* name, const std::string& stored);
  void refreshUser(const char* name, std::string& current, std::string& stored);
  void refreshUsers();
};

}  // namespace varn::sorvhost
