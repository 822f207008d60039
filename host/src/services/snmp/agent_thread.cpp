// The agent thread and its work queue. Net-SNMP keeps its state in globals
// and is not thread-safe, so the one agent thread makes every Net-SNMP
// call: it sets Net-SNMP up, serves requests, polls the users' keys, and
// does the work other threads queue (a port move, a notification), woken
// through a pipe. Only one agent runs in a process at a time.
//
// Threads: the members of SnmpAgent run on the caller's thread; start()
// blocks until the agent serves or failed, movePort() until the agent
// thread has tried the move, stop() until the thread has ended. Everything
// of SnmpAgent::Impl here runs on the agent thread. The Impl owns
// the thread, the pipe, and the subtrees Net-SNMP calls back into.
#include <sys/select.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "console/output.h"
#include "data/secret.h"
#include "services/bind_error.h"
#include "services/snmp/agent.h"
#include "services/snmp/log_limiter.h"

namespace varn::sorvhost {

using snmp::kAppName;
using snmp::kArc;
using snmp::kSystem;
using snmp::registerSubtree;

namespace {

constexpr auto kKeyPoll = std::chrono::milliseconds(250);

std::function<void(const std::string&)>* gLogNote = nullptr;
snmp::LogLimiter* gLogLimiter = nullptr;

void sayLogLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) (*gLogNote)("SNMP agent: " + line);
}

// Net-SNMP's log lines, one each, control characters escaped, at most one
// a second (a flood of failed logins is counted, not echoed).
int logToNote(int /*major*/, int /*minor*/, void* serverArg,
              void* /*clientArg*/) {
  const auto* message = static_cast<const snmp_log_message*>(serverArg);
  if (!gLogNote || !gLogLimiter || !message || !message->msg) return 0;
  std::string text = message->msg;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  if (text.empty()) return 0;
  sayLogLines(
      gLogLimiter->take(textLine(text), snmp::LogLimiter::Clock::now()));
  return 0;
}

std::string transportName(const std::string& address, std::int32_t port) {
  if (address.find(':') != std::string::npos) {
    return "udp6:[" + address + "]:" + std::to_string(port);
  }
  return "udp:" + address + ":" + std::to_string(port);
}

}  // namespace

int SnmpAgent::Impl::listen(std::int32_t at) {
  const std::string name = transportName(config.address, at);
  netsnmp_transport* transport =
      netsnmp_transport_open_server(kAppName, name.c_str());
  if (!transport) return -1;
  const int handle = netsnmp_register_agent_nsap(transport);
  return handle < 0 ? -1 : handle;
}

std::string SnmpAgent::Impl::setUp() {
  std::string error = snmp::openAgentFiles(
      config.stateDir, files, [this](const std::string& line) { note(line); });
  if (!error.empty()) return error;

  // Net-SNMP logs what went wrong: at warning, with the user of a failed
  // login as a field.
  logNote = [this](const std::string& line) {
    static const std::string kFailed = "Authentication failed for ";
    const std::size_t at = line.find(kFailed);
    if (at == std::string::npos) {
      warn(line);
      return;
    }
    const std::size_t from = at + kFailed.size();
    config.note.warning(
        line,
        {{"user", line.substr(from, line.find_first_of(" ;(", from) - from)}});
  };
  gLogNote = &logNote;
  gLogLimiter = &logLimiter;
  snmp_disable_log();
  netsnmp_register_loghandler(NETSNMP_LOGHANDLER_CALLBACK, LOG_WARNING);
  snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING,
                         logToNote, nullptr);

  snmp::configureNetSnmp(files);
  if (init_agent(kAppName) != 0) return "Net-SNMP's agent did not start";
  registerSubtree(
      subtrees, "sorvSystem", kSystem, [this] { return systemEntries(); },
      systemWriter());
  snmp::registerTable(tables, "sorvPrtAlert", alertTable());
  registerSubtree(subtrees, "sorvArc", kArc, [this] { return arcEntries(); });
  snmp::registerTable(tables, "sorvArcAlertCodes", alertCodeTable());
  registerSubtree(
      subtrees, "sorvPasswords", passwordsOid(),
      [this] { return passwordEntries(); }, passwordWriter());
  registerSubtree(subtrees, "sorvUsmStats", usmStatsOid(),
                  [this] { return usmStatsEntries(); });
  snmp::rememberConfigLines();
  init_snmp(kAppName);

  // The engine ID made at the first start is kept; a new one is made (by
  // Net-SNMP) only when none was saved. Net-SNMP's time cache knows the
  // engine it made at init_snmp(); it is told about the saved one instead.
  if (files.known) {
    engineIdLen = snmpv3_get_engineID(engineId.data(), engineId.size());
    if (set_exact_engineID(files.engine.id.data(), files.engine.id.size()) !=
        SNMPERR_SUCCESS) {
      return "Net-SNMP refused the saved engine ID";
    }
    free_enginetime(engineId.data(), static_cast<u_int>(engineIdLen));
  }
  engineIdLen = snmpv3_get_engineID(engineId.data(), engineId.size());
  if (config.open) {
    nsap = listen(config.port);
    if (nsap < 0) {
      return "cannot serve SNMP: " +
             bindFailure(udpBindError(config.address, config.port),
                         config.address, "UDP", config.port);
    }
  }
  // One boot more, on disk before the first request is read: a request
  // captured before a crash is then out of the time window after it.
  snmp::EngineState state;
  state.id.assign(engineId.begin(), engineId.begin() + engineIdLen);
  state.boots =
      files.known ? std::min(files.engine.boots + 1, snmp::kMaxBoots) : 1;
  if (files.known && files.engine.boots >= snmp::kMaxBoots) {
    note("SNMP agent: the boot count is at its largest, " +
         std::to_string(snmp::kMaxBoots) +
         "; make a new engine ID by removing " + files.folder.pathOf("engine"));
  }
  error = snmp::saveEngineState(files, state);
  if (!error.empty()) return error;
  files.engine = state;
  files.known = true;
  // Net-SNMP takes the count of the run before, as its persistent file
  // would give it, and adds one; its time cache gets the same.
  std::string before = std::to_string(state.boots - 1);
  engineBoots_conf("engineBoots", &before[0]);
  if (static_cast<std::int64_t>(snmpv3_local_snmpEngineBoots()) !=
          state.boots ||
      set_enginetime(engineId.data(), static_cast<u_int>(engineIdLen),
                     snmpv3_local_snmpEngineBoots(),
                     snmpv3_local_snmpEngineTime(), TRUE) != SNMPERR_SUCCESS) {
    return "Net-SNMP did not take the boot count " +
           std::to_string(state.boots);
  }

  std::lock_guard<std::mutex> lock(mutex);
  port = config.port;
  engineIdHex = snmp::engineIdHex(state.id);
  engineBoots = state.boots;
  wantOpen = config.open;
  open = nsap >= 0;
  running = true;
  return std::string();
}

void SnmpAgent::Impl::tearDown() {
  if (nsap >= 0) netsnmp_deregister_agent_nsap(nsap);
  nsap = -1;
  snmp_shutdown(kAppName);
  shutdown_agent();
  if (gLogNote) {
    if (auto count = logLimiter.finish()) {
      sayLogLines({*count});
    }
  }
  if (auto count = setLogLimiter.finish()) note("SNMP agent: " + *count);
  gLogNote = nullptr;
  gLogLimiter = nullptr;
  wipe(adminKey);
  wipe(customerKey);
  files.lock.release();
  files.netSnmp = varn::file::SafeFolder();
  files.folder = varn::file::SafeFolder();
  files.known = false;
  std::lock_guard<std::mutex> lock(mutex);
  running = false;
  open = false;
  port = 0;
  engineIdHex.clear();
  engineBoots = 0;
}

void SnmpAgent::Impl::applyOpen(bool want) {
  if (want == (nsap >= 0)) return;
  const std::string where = transportName(config.address, port);
  if (!want) {
    netsnmp_deregister_agent_nsap(nsap);
    nsap = -1;
    openFailed = false;
    note("SNMP agent: switched off; " + where + " is closed");
  } else {
    nsap = listen(port);
    if (nsap < 0) {
      // Said once; tried again at every turn of the loop.
      if (!openFailed) {
        warn("SNMP agent: cannot open " + where + " again: " +
             bindFailure(udpBindError(config.address, port), config.address,
                         "UDP", port) +
             "; trying again");
      }
      openFailed = true;
      return;
    }
    openFailed = false;
    note("SNMP agent: switched on; serving on " + where);
  }
  std::lock_guard<std::mutex> lock(mutex);
  open = nsap >= 0;
}

void SnmpAgent::Impl::serveWork() {
  std::deque<Move> takenMoves;
  std::deque<int> takenNotifications;
  bool want = true;
  {
    std::lock_guard<std::mutex> lock(mutex);
    takenMoves.swap(moves);
    takenNotifications.swap(notifications);
    want = wantOpen;
  }
  applyOpen(want);
  for (Move& move : takenMoves) {
    // Already there: opening the port again would only find it taken.
    if (move.port == port) {
      move.done.set_value(true);
      continue;
    }
    if (nsap < 0) {  // closed: the port it opens when switched on
      {
        std::lock_guard<std::mutex> lock(mutex);
        port = move.port;
      }
      openFailed = false;
      note("SNMP agent: opens " + transportName(config.address, move.port) +
           " when switched on");
      move.done.set_value(true);
      continue;
    }
    const int handle = listen(move.port);
    if (handle < 0) {
      warn("SNMP agent: cannot move to " +
           transportName(config.address, move.port) + ": " +
           bindFailure(udpBindError(config.address, move.port), config.address,
                       "UDP", move.port) +
           "; it stays on port " + std::to_string(port));
      move.done.set_value(false);
      continue;
    }
    netsnmp_deregister_agent_nsap(nsap);
    nsap = handle;
    {
      std::lock_guard<std::mutex> lock(mutex);
      port = move.port;
    }
    note("SNMP agent: now on " + transportName(config.address, move.port));
    move.done.set_value(true);
  }
  for (int value : takenNotifications) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      lastStatus = value;
    }
    sendNotification(value);
  }
}

void SnmpAgent::Impl::loop() {
  auto nextPoll = std::chrono::steady_clock::now();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping) break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextPoll) {
      refreshUsers();
      nextPoll = now + kKeyPoll;
    }
    int fds = 0;
    int block = 0;
    fd_set readable;
    FD_ZERO(&readable);
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(
        nextPoll - std::chrono::steady_clock::now());
    struct timeval timeout;
    timeout.tv_sec = 0;
    timeout.tv_usec = std::max<long>(0, static_cast<long>(wait.count()));
    snmp_select_info(&fds, &readable, &timeout, &block);
    if (timeout.tv_sec > 0 ||
        timeout.tv_usec > static_cast<long>(wait.count())) {
      timeout.tv_sec = 0;
      timeout.tv_usec = std::max<long>(0, static_cast<long>(wait.count()));
    }
    FD_SET(wake.readEnd(), &readable);
    fds = std::max(fds, wake.readEnd() + 1);
    const int n = ::select(fds, &readable, nullptr, nullptr, &timeout);
    if (n > 0) {
      if (FD_ISSET(wake.readEnd(), &readable)) wake.drain();
      snmp_read(&readable);
    } else if (n == 0) {
      snmp_timeout();
    }
    run_alarms();
    netsnmp_check_outstanding_agent_requests();
    if (auto count = logLimiter.flush(std::chrono::steady_clock::now())) {
      sayLogLines({*count});
    }
    if (auto count = setLogLimiter.flush(std::chrono::steady_clock::now())) {
      note("SNMP agent: " + *count);
    }
    serveWork();
  }
}

void SnmpAgent::Impl::run(std::promise<std::string>& ready) {
  const std::string error = setUp();
  if (!error.empty()) {
    tearDown();
    ready.set_value(error);
    return;
  }
  refreshUsers();
  ready.set_value(std::string());
  loop();
  // Whoever waits for a move hears that it did not happen.
  std::deque<Move> left;
  {
    std::lock_guard<std::mutex> lock(mutex);
    left.swap(moves);
  }
  for (Move& move : left) move.done.set_value(false);
  tearDown();
}

bool SnmpAgent::available() { return true; }

SnmpAgent::SnmpAgent() : impl_(std::make_unique<Impl>()) {}

SnmpAgent::~SnmpAgent() { stop(); }

bool SnmpAgent::start(const SnmpAgentConfig& config, SnmpAgentSources sources,
                      std::string& error) {
  if (impl_->thread.joinable()) {
    error = "the SNMP agent runs already";
    return false;
  }
  std::string pipeError;
  if (!impl_->wake.open(pipeError)) {
    error = "cannot make the agent's pipe: " + pipeError;
    return false;
  }
  impl_->config = config;
  impl_->sources = std::move(sources);
  impl_->stopping = false;
  std::promise<std::string> ready;
  std::future<std::string> result = ready.get_future();
  impl_->thread = std::thread([this, &ready] { impl_->run(ready); });
  error = result.get();
  if (!error.empty()) {
    impl_->thread.join();
    impl_->wake.close();
    return false;
  }
  return true;
}

bool SnmpAgent::movePort(std::int32_t port) {
  if (port < 1 || port > 65535) return false;
  std::future<bool> done;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->running || impl_->stopping) return false;
    impl_->moves.push_back({port, std::promise<bool>()});
    done = impl_->moves.back().done.get_future();
  }
  impl_->wake.poke();
  return done.get();
}

void SnmpAgent::setOpen(bool open) {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->wantOpen = open;
  }
  impl_->wake.poke();
}

bool SnmpAgent::isOpen() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->open;
}

std::int32_t SnmpAgent::port() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->port;
}

std::string SnmpAgent::engineId() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->engineIdHex;
}

std::int64_t SnmpAgent::engineBoots() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->engineBoots;
}

void SnmpAgent::notifyInputChannelStatus(int value) {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->running || impl_->stopping) return;
    impl_->notifications.push_back(value);
  }
  impl_->wake.poke();
}

void SnmpAgent::stop() {
  if (!impl_ || !impl_->thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.poke();
  impl_->thread.join();
  impl_->wake.close();
}

}  // namespace varn::sorvhost
