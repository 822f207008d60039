// The serve command: the SNMP agent and the WSD-Print responder, the
// server objects they read through, the signals and the command lines of
// standard input.
#include "services/serve.h"

#include <chrono>
#include <csignal>
#include <initializer_list>
#include <iostream>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "client/script_runner.h"
#include "client/snmp_variables.h"
#include "console/diagnostics.h"
#include "data/secret.h"
#include "data/seed.h"
#include "services/bind_error.h"
#include "services/password_store.h"
#include "services/service_manager.h"
#include "services/setting_watch.h"
#include "services/snmp/snmp_agent.h"
#include "services/wsd/wsd_service.h"
#include "sorvi/IInputChannelStatusListener.h"
#include "sorvi/IInputChannelStatusServer.h"
#include "sorvi/IServerSession.h"
#include "sorvi/ISettings.h"
#include "sorvi/ISnmpSettingsServer.h"
#include "util/Backends.h"
#include "velk/velk.h"

#if !defined(_WIN32)
#include <poll.h>
#include <unistd.h>

#include "console/signal_wait.h"
#include "services/dnssd/dnssd_service.h"
#include "services/dnssd/dnssd_where.h"
#include "services/ipp/ipp_service.h"
#include "services/wake_pipe.h"
#endif

namespace varn::sorvhost {

namespace sorvi = iface::sorvi;

namespace {

constexpr const char* kAgentClientName = "sorv-host SNMP agent";
constexpr const char* kAdminKey = "ATTR_SNMP_ADMIN_PASSWORD";
constexpr const char* kCustomerKey = "ATTR_SNMP_CUSTOMER_PASSWORD";

#if !defined(_WIN32)

constexpr const char* kSnmpEnabledKey = "ATTR_SNMP_ENABLED";

// How often the services' switches are read: a switch takes effect within
// a second.
constexpr auto kWatchInterval = std::chrono::milliseconds(200);

// Brings this process's view of the store up to date with its file, which
// other processes write: one look at the file's status while it is
// unchanged, else a read of what was appended.
void freshenStore() { velk::refresh(); }

// Passes the SNMP back end's input-channel notifications on to the agent.
class AgentListener : public sorvi::IInputChannelStatusListener {
 public:
  explicit AgentListener(SnmpAgent& agent) : agent_(agent) {}
  void notifyInputChannelStatus(int value) override {
    agent_.notifyInputChannelStatus(value);
  }

 private:
  SnmpAgent& agent_;
};

// The agent's own client of the server: a session of its own, its SNMP
// settings server and status server, and the host's settings server (the
// server hands out one per process).
struct AgentClient {
  std::shared_ptr<sorvi::IServerSession> session;
  std::shared_ptr<sorvi::ISnmpSettingsServer> snmp;
  std::shared_ptr<sorvi::IInputChannelStatusServer> status;
  std::shared_ptr<sorvi::ISettings> settings;
  std::shared_ptr<AgentListener> listener;

  void release() {
    status.reset();
    snmp.reset();
    settings.reset();
    if (session) session->unregisterClient();
    session.reset();
    listener.reset();
  }
};

SnmpAgentSources sourcesOf(AgentClient& client) {
  SnmpAgentSources sources;
  sources.variable = [&client](const std::string& name) {
    return client.snmp->forwardedCall2(name);
  };
  sources.setVariables =
      [&client](const std::vector<std::pair<std::string, std::string> >& set) {
        std::vector<sorvi::SettingItem> items;
        for (const auto& [name, value] : set) {
          const char* key = storedSnmpVariableKey(name);
          if (!key) throw std::logic_error(name + " is not a setting");
          items.emplace_back();
          items.back().setKey(key);
          items.back().setValue(value);
        }
        client.settings->setSetting(items);
      };
  sources.setPasswords =
      [&client](const std::vector<snmp::PasswordAssignment>& passwords) {
        return storePasswords(*client.settings, passwords);
      };
  sources.alerts = [&client] {
    std::vector<SnmpAlertRow> rows;
    for (const sorvi::AlertErrorInformation& alert :
         client.snmp->getSnmpAlertErrorInfoList()) {
      rows.push_back({alert.getAlertCode(), alert.isSeverityLevelCritical(),
                      alert.getTrainingLevel(), alert.getGroup(),
                      alert.getDescription()});
    }
    return rows;
  };
  // The list changes only when the back end is handed a new one.
  sources.alertsGeneration = [] {
    return com_varn::si::hadrix::util::processBackends()
        .snmp->alertEntriesGeneration();
  };
  sources.channelsOnLine = [&client] {
    return client.status->getNumberOfChannelOnLine();
  };
  sources.keys = [&client](std::string& admin, std::string& customer) {
    // What the store's file holds now, also when another process wrote it:
    // read without the writers' lock, and only when the file changed (one
    // look at its status otherwise). The settings server then reads from
    // memory. The keys are read whatever refresh() says: another thread of
    // this process (the services' switches) may have taken the change in.
    velk::refresh();
    std::vector<sorvi::SettingItem> items =
        client.settings->getSetting({kAdminKey, kCustomerKey});
    admin = items.size() > 0 ? items[0].getValue() : std::string();
    customer = items.size() > 1 ? items[1].getValue() : std::string();
    for (sorvi::SettingItem& item : items) item.setValue(std::string());
    return true;
  };
  return sources;
}

WakePipe gSignalPipe;
volatile std::sig_atomic_t gSignal = 0;  // the stop signal taken, or 0
volatile std::sig_atomic_t gReload = 0;  // a SIGHUP not yet taken in

extern "C" void onStopSignal(int number) {
  gSignal = number;
  gSignalPipe.poke();
}

extern "C" void onReloadSignal(int) {
  gReload = 1;
  gSignalPipe.poke();
}

// Installs the handlers of SIGINT, SIGTERM and SIGHUP, and puts the old
// ones back. Made before serve starts a thread: the signals are blocked in
// every thread and taken in serve's wait (poll()) alone.
class StopSignals {
 public:
  StopSignals() {
    std::string error;
    if (!gSignalPipe.open(error)) {
      throw std::runtime_error("cannot make the signal pipe");
    }
    gSignal = 0;
    gReload = 0;
    wait_.emplace(std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP});
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &oldInt_);
    ::sigaction(SIGTERM, &action, &oldTerm_);
    action.sa_handler = onReloadSignal;
    ::sigaction(SIGHUP, &action, &oldHup_);
  }
  ~StopSignals() {
    // A signal still pending reaches these handlers before the old ones
    // are back.
    wait_.reset();
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    ::sigaction(SIGHUP, &oldHup_, nullptr);
    gSignalPipe.close();
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  int poll(pollfd* fds, nfds_t count, int timeoutMs) const {
    return wait_->poll(fds, count, timeoutMs);
  }

 private:
  std::optional<SignalWait> wait_;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  struct sigaction oldHup_ {};
};

// What ends serve's wait, besides a stop signal.
struct WaitHooks {
  std::function<void()> reload;    // at each SIGHUP
  std::function<void()> watchdog;  // every `watchdogEvery`
  std::optional<std::chrono::milliseconds> watchdogEvery;
};

// Runs the command lines of standard input as they come until a stop
// signal or "quit"; after the end of input it only waits for the signal.
// True when "quit" ended it.
bool runUntilSignal(CommandContext& context, const StopSignals& signals,
                    const WaitHooks& hooks) {
  bool inputOpen = true;
  bool skipping = false;  // the rest of a line over the limit
  bool quit = false;
  Secret pending;
  int lineNo = 0;
  using Clock = std::chrono::steady_clock;
  auto nextWatchdog = Clock::now();
  for (;;) {
    int timeout = -1;
    if (hooks.watchdogEvery) {
      const auto now = Clock::now();
      if (now >= nextWatchdog) {
        hooks.watchdog();
        nextWatchdog = now + *hooks.watchdogEvery;
      }
      timeout = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(nextWatchdog -
                                                                now)
              .count() +
          1);
    }
    pollfd fds[2] = {{gSignalPipe.readEnd(), POLLIN, 0}, {0, POLLIN, 0}};
    const int n = signals.poll(fds, inputOpen ? 2 : 1, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    if (fds[0].revents != 0) gSignalPipe.drain();
    if (gSignal != 0) return false;
    if (gReload != 0) {
      gReload = 0;
      if (hooks.reload) hooks.reload();
      continue;
    }
    if (!inputOpen || fds[1].revents == 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(0, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      inputOpen = false;
      if (!pending.empty() && !skipping) {
        runLine(context, pending.text(), ++lineNo, &quit);
        context.out.flush();
        if (quit) return true;
      }
      continue;
    }
    appendSecret(pending, buffer, static_cast<std::size_t>(got));
    volatile char* bytes = buffer;
    for (ssize_t i = 0; i < got; ++i) bytes[i] = '\0';
    std::size_t end;
    while ((end = pending.text().find('\n')) != std::string::npos) {
      Secret line(std::string_view(pending.text()).substr(0, end));
      pending.text().erase(0, end + 1);
      if (skipping) {
        skipping = false;
        continue;
      }
      runLine(context, line.text(), ++lineNo, &quit);
      context.out.flush();
      if (quit) {
        wipe(pending.text());
        return true;
      }
    }
    // A line that does not end within the limit is refused as it comes,
    // not held in memory.
    if (!skipping && pending.text().size() > kMaxLineBytes + 1) {
      reportError(std::string(), ++lineNo,
                  "a line longer than the limit of " +
                      std::to_string(kMaxLineBytes) + " bytes");
      skipping = true;
    }
    if (skipping) wipe(pending.text());
  }
}

// Announces the IPP server by DNS-SD unless --dns-sd off; a failure is
// said and serve goes on without it.
void startDnsSd(dnssd::DnsSdService& dnsSd, const ServeOptions& options,
                SettingWatch& watch, ipp::IppService& ipp,
                const ipp::IppServerConfig& ippConfig, const Log& say) {
  std::string why;
  if (!options.dnsSd) return;
  if (!dnssd::DnsSdAnnouncer::available(&why)) {
    say("serve: " + why);
    return;
  }
  dnssd::DnsSdServiceConfig config;
  if (const auto nowhere =
          dnssd::announceWhere(options.ippAddress, config.printer.interface,
                               config.printer.family)) {
    say("serve: DNS-SD: nothing is announced: " + *nowhere);
    return;
  }
  config.printer.name = "sorv printer";
  config.printer.port = ipp.server().port();
  config.printer.tls = ipp.server().encrypted();
  config.printer.uuid = ippConfig.uuid;
  config.printer.makeAndModel = ippConfig.makeAndModel;
  config.printer.documentFormat = "application/octet-stream";
  config.note = say;
  if (!dnsSd.start(watch, config, why)) {
    say("serve: DNS-SD: " + why + "; serve goes on without announcing");
  }
}

#endif

// Without an agent: the command lines of standard input, to its end or
// "quit".
void runToEndOfInput(CommandContext& context) {
  std::string line;
  bool quit = false;
  for (int lineNo = 1; !quit && std::getline(std::cin, line); ++lineNo) {
    runLine(context, line, lineNo, &quit);
    context.out.flush();
  }
  wipe(line);
}

}  // namespace

int runServe(const ServeOptions& options, CommandContext& context,
             const std::shared_ptr<sorvi::ISorv>& server, const Log& log) {
  if (!SnmpAgent::available()) {
    log.notice(
#if defined(_WIN32)
        "serve: no SNMP agent or IPP server on Windows (Debian builds "
        "neither Net-SNMP nor libcups for it); "
#else
        "serve: this build has no SNMP agent (Net-SNMP's agent library was "
        "not found); "
#endif
        "running the commands of standard input to its end");
    std::string why;
    if (!WsdService::available(&why)) log.notice("serve: " + why);
    runToEndOfInput(context);
    return kExitOk;
  }
#if defined(_WIN32)
  static_cast<void>(options);
  static_cast<void>(server);
  return kExitFailed;  // not reached: Windows builds have no agent
#else
  const auto& backends = com_varn::si::hadrix::util::processBackends();
  const Log snmpLog = log.forService("snmp");
  const Log ippLog = log.forService("ipp");
  const Log wsdLog = log.forService("wsd");
  ServiceManager manager;
  StopSignals signals;
  SnmpAgent agent;
  AgentClient client;
  client.listener = std::make_shared<AgentListener>(agent);
  client.settings = context.client.sharedSettings();
  client.session = server->registerClient(kAgentClientName);
  if (!client.session) throw std::runtime_error("the server gave no session");
  client.snmp = client.session->getSnmpSettingsServer();
  if (!client.snmp) {
    throw std::runtime_error("the session gave no SNMP settings server");
  }
  client.status = client.snmp->getInputChannelStatusServer(client.listener);
  if (!client.status) {
    throw std::runtime_error("the SNMP settings server gave no status server");
  }

  // The services' switches, as any process sets them.
  SettingWatch watch(
      [&client](const std::vector<std::string>& keys) {
        std::vector<std::string> values;
        for (const sorvi::SettingItem& item :
             client.settings->getSetting(keys)) {
          values.push_back(item.getValue());
        }
        return values;
      },
      freshenStore, kWatchInterval,
      [&log](const std::string& line) { log.warning(line); });

  // The IPP server first: it answers as soon as it listens, while the agent
  // is still writing its engine's state durably. Nothing of one depends on
  // the other, and neither changes the environment.
  std::string error;
  ipp::IppService ipp;
  dnssd::DnsSdService dnsSd;
  ipp::IppServerConfig ippConfig;
  // Starts the IPP server on `port` and says where; false when it failed.
  const auto startIpp = [&](std::int32_t port) {
    ippConfig.address = options.ippAddress;
    ippConfig.port = port;
    ippConfig.stateDir = (context.data.dir / "ipp-server").string();
    ippConfig.note = ippLog;
    ippConfig.uuid = WsdService::deviceUuid(context.data.dir / "wsd");
    if (!ipp.start(server, client.settings, watch, ippConfig, error)) {
      ippLog.error("serve: " + error);
      return false;
    }
    const std::string host = options.ippAddress.find(':') != std::string::npos
                                 ? "[" + options.ippAddress + "]"
                                 : options.ippAddress;
    const std::string at =
        host + ":" + std::to_string(ipp.server().port()) + "/ipp/print";
    LogFields fields{{"address", options.ippAddress},
                     {"port", ipp.server().port()},
                     {"uri", "ipp://" + at}};
    if (ipp.server().encrypted()) fields.emplace_back("uris", "ipps://" + at);
    ippLog.info(
        "serve: IPP server on ipp://" + at +
            (ipp.server().encrypted() ? " and ipps://" + at : std::string()) +
            (ipp.server().listening() ? ""
                                      : " (closed: ATTR_IPP_ENABLED is off)"),
        std::move(fields));
    return true;
  };
  std::int32_t ippPort =
      options.ippPort ? *options.ippPort : context.data.ippPort;
  if (ipp::IppServer::available()) {
    if (!startIpp(ippPort)) {
      client.release();
      return kExitFailed;
    }
  } else {
    ippLog.notice(
        "serve: this build has no IPP server (libcups was not found)");
  }

  SnmpAgentConfig config;
  config.open = watchSwitch(
      watch, kSnmpEnabledKey, true,
      [&agent, &log](bool on) {
        log.info(std::string("serve: ") + kSnmpEnabledKey + "=" +
                     (on ? "true" : "false") + ": the SNMP agent's port " +
                     (on ? "opens" : "closes"),
                 {{"key", kSnmpEnabledKey}, {"value", on ? "true" : "false"}});
        agent.setOpen(on);
      },
      [&log](const std::string& line) { log.warning(line); });
  config.address = options.snmpAddress;
  config.port = options.snmpPort ? *options.snmpPort : backends.snmp->port();
  config.stateDir = (context.data.dir / "snmp-agent").string();
  config.trapReceiver = options.trapReceiver;
  config.note = snmpLog;
  if (config.port == 0) {
    config.port = freeUdpPort(config.address, error);
    if (config.port == 0) {
      ErrorReport report;
      report.code = errors::kServe;
      report.message =
          "serve: no free UDP port on " + config.address + ": " + error;
      writeError(report);
      ipp.stop();
      client.release();
      return kExitFailed;
    }
  }
  if (!agent.start(config, sourcesOf(client), error)) {
    ErrorReport report;
    report.code = errors::kServe;
    report.message = "serve: " + error;
    writeError(report);
    ipp.stop();
    client.release();
    return kExitFailed;
  }
  backends.snmp->setPort(config.port);
  backends.snmp->setPortHandler(
      [&agent](std::int32_t port) { return agent.movePort(port); });
  LogFields agentFields{{"address", config.address},
                        {"port", config.port},
                        {"engine", "0x" + agent.engineId()},
                        {"boots", agent.engineBoots()}};
  if (!config.open) agentFields.emplace_back("closed", "true");
  if (config.trapReceiver) {
    agentFields.emplace_back("receiver", *config.trapReceiver);
  }
  snmpLog.info(
      "serve: SNMP agent on " + config.address + " UDP port " +
          std::to_string(config.port) +
          (config.open ? std::string()
                       : std::string(" (closed while ") + kSnmpEnabledKey +
                             " is false)") +
          ", engine ID 0x" + agent.engineId() + ", boots " +
          std::to_string(agent.engineBoots()) +
          (config.trapReceiver ? ", notifications to " + *config.trapReceiver
                               : std::string()) +
          "; stop with SIGINT or SIGTERM",
      std::move(agentFields));

  // Announced once the agent runs too: a client that finds the printer may
  // ask it by SNMP at once.
  if (ipp::IppServer::available()) {
    startDnsSd(dnsSd, options, watch, ipp, ippConfig, log.forService("dnssd"));
  }

  // The WSD-Print responder: a failure to start it is said and serve goes
  // on with the agent alone.
  WsdService wsd;
  if (options.wsdInterface != "off") {
    std::string why;
    if (!WsdService::available(&why)) {
      wsdLog.notice("serve: " + why);
    } else {
      WsdServiceConfig wsdConfig;
      wsdConfig.interface = options.wsdInterface;
      wsdConfig.httpPort = options.wsdHttpPort;
      wsdConfig.stateDir = context.data.dir / "wsd";
      wsdConfig.descriptor = context.data.webInf / "web.xml";
      wsdConfig.note = wsdLog;
      if (wsd.start(wsdConfig, server, context.client.sharedSettings(), watch,
                    error)) {
        wsdLog.info("serve: " + wsd.describe(),
                    {{"interface", options.wsdInterface}});
      } else {
        wsdLog.error("serve: the WSD-Print responder did not start: " + error);
      }
    }
  }

  // The switches' handlers are all in; the watch is stopped before the
  // services it switches.
  watch.start();

  // systemctl status shows where the services listen now.
  const auto readyStatus = [&] {
    return "SNMP on UDP " + std::to_string(backends.snmp->port()) +
           (ipp::IppServer::available()
                ? ", IPP on TCP " + std::to_string(ipp.server().port())
                : std::string());
  };
  manager.ready(readyStatus());

  WaitHooks hooks;
  hooks.watchdogEvery = manager.watchdogInterval();
  hooks.watchdog = [&manager] { manager.watchdog(); };
  // SIGHUP: the store, its keys and switches read again at once, and the
  // ports of backends.conf that the command line does not set; a service
  // whose port changed is restarted on the new one.
  hooks.reload = [&] {
    manager.reloading();
    log.info("serve: SIGHUP: reading the settings again");
    try {
      freshenStore();
      watch.pollNow();
      const SeedResult seed = parseSeed(seedTextOf(context.data));
      if (seed.error) {
        log.warning("serve: " + context.data.seedFile.string() + ": " +
                    *seed.error + "; the ports stay");
      } else {
        if (!options.snmpPort && seed.seed.snmpPort != agent.port()) {
          if (agent.movePort(seed.seed.snmpPort)) {
            backends.snmp->setPort(seed.seed.snmpPort);
          }
        }
        if (!options.ippPort && ipp::IppServer::available() &&
            seed.seed.ippPort != ippPort) {
          ippPort = seed.seed.ippPort;
          ippLog.info("serve: the IPP server restarts on TCP port " +
                          std::to_string(ippPort),
                      {{"port", ippPort}});
          ippConfig.port = ippPort;
          if (!ipp.restart(ippConfig, error)) {
            ippLog.error("serve: " + error);
          } else {
            dnsSd.setPort(ipp.server().port());
          }
        }
      }
    } catch (const std::exception& e) {
      log.warning(std::string("serve: SIGHUP: ") + e.what());
    }
    manager.ready(readyStatus());
  };

  int status = kExitOk;
  bool quit = false;
  try {
    quit = runUntilSignal(context, signals, hooks);
  } catch (const std::exception& e) {
    log.error(std::string("serve: ") + e.what());
    status = kExitFailed;
  }
  manager.stopping();
  if (quit) {
    log.info("serve: quit: stopping");
  } else if (gSignal != 0) {
    log.info(std::string("serve: ") +
             (gSignal == SIGINT ? "SIGINT" : "SIGTERM") + ": stopping");
  }
  watch.stop();
  dnsSd.stop();
  wsd.stop();
  backends.snmp->setPortHandler({});
  ipp.stop();
  agent.stop();
  client.release();
  return status;
#endif
}

}  // namespace varn::sorvhost
