// SnmpAgent: the SNMP agent of `sorv-host serve`, Net-SNMP's agent library
// embedded in the host (Linux builds that found it; elsewhere available()
// is false and start() refuses).
//
// What it serves (numeric OIDs; "arc" is 1.3.6.1.4.1.8072.9999.9999, the
// local-use arc under Net-SNMP's enterprise number that this agent uses
// until the product has an enterprise number of its own):
//   1.3.6.1.2.1.1.1.0 sysDescr, .2.0 sysObjectID (the arc), .3.0 sysUpTime,
//   .4.0 sysContact, .5.0 sysName, .6.0 sysLocation: the last three are the
//        SNMP variables sysContact, sysName and sysLocation (the settings
//        ATTR_SNMP_SYS_*), and may be SET
//   1.3.6.1.2.1.43.18.1.1.C.1.N  prtAlertTable (RFC 3805), row N (from 1) of
//        the alert and error list on device 1; columns C: 2 severity
//        (critical 3, warning 4), 3 training level, 4 group (the RFC's
//        codes), 5 group index (-1), 6 location (-2, unknown), 7 code (other,
//        1: the list's codes are not the RFC's), 8 description, 9 time (0)
//   arc.1.1.1.1.1.N  the alert code of row N as the list gives it (a string)
//   arc.2.1.0  the number of input channels on line (Integer32)
//   arc.2.2.0  the last input-channel status notified (Integer32)
//   arc.3.1.0, arc.3.2.0  the admin and the customer password: write-only
//              (a read gives the empty string), admin at authPriv may SET
//              them, 8 to 255 octets (mib_passwords.cpp)
//   1.3.6.1.6.3.15.1.1.N.0  usmStats (RFC 3414), N 1 to 6, Net-SNMP's counts
//   arc.0.1    the notification: an input-channel status, with arc.2.2.0 and
//              arc.2.1.0
// Users: SNMPv3 USM "admin" and "customer", HMAC-MD5-96 with AES-128, both
// keys localised from the stored master key; a user whose key is not
// stored does not exist. Both may read everything with authentication
// (with or without privacy); admin alone may SET, the system group and the
// passwords only, with privacy; SNMPv1/v2c and unauthenticated requests get
// nothing.
//
// Threads: Net-SNMP is single-threaded, so the agent runs on a thread of
// its own, and every source below is called on that thread only. The
// members of SnmpAgent may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/log.h"
#include "services/snmp/password_set.h"

namespace varn::sorvhost {

struct SnmpAlertRow {
  std::string code;
  bool critical = false;
  std::string trainingLevel;
  std::string group;
  std::string description;
};

// Where the agent reads what it serves. Any of them may raise; the request
// then gets a general error, and the agent goes on.
struct SnmpAgentSources {
  std::function<std::string(const std::string& name)> variable;
  // Sets the settings sysContact, sysName, sysLocation (name and value) in
  // one write through the system's settings server, durably; raises when
  // the system refuses (the ones before the failing one may be written).
  std::function<void(const std::vector<std::pair<std::string, std::string> >&)>
      setVariables;
  // Writes the passwords (ATTR_SNMP_ADMIN_PASSWORD, ...) in one call of
  // the settings server as the host's `set` does, then reads the keys back:
  // how many the store holds as derived from the password given. Raises
  // only when the read back fails.
  std::function<std::size_t(const std::vector<snmp::PasswordAssignment>&)>
      setPasswords;
  std::function<std::vector<SnmpAlertRow>()> alerts;
  // Optional: a count that moves whenever the list `alerts` gives changes.
  // With it the agent reads the list only after it moved; without it, once
  // for each request that reaches the list.
  std::function<std::uint64_t()> alertsGeneration;
  std::function<std::int32_t()> channelsOnLine;
  // The stored keys of "admin" and "customer", 32 hex digits each, or empty
  // when none is stored; false, leaving both as they are, when the store
  // has not changed since the last call (the first call always reads).
  // Polled about four times a second on the agent thread, so it must never
  // wait on the store's writers.
  std::function<bool(std::string& admin, std::string& customer)> keys;
};

struct SnmpAgentConfig {
  std::string address = "127.0.0.1";
  std::int32_t port = 1161;
  // The agent's own folder (its lock and its engine state), created when
  // missing, below a data folder; no link is followed into or inside it.
  // Nothing else is read or written.
  std::string stateDir;
  // "ADDRESS:PORT" of the notification receiver, or none.
  std::optional<std::string> trapReceiver;
  // Whether the port is open from the start (see setOpen()).
  bool open = true;
  // Progress and errors, one line each, from the agent's thread.
  Log note;  // a plain string logs at info
};

// The RFC 3805 codes of a training level and of a group named in words
// ("field service", "input", ...); "other" (1) for a name it does not know.
int prtTrainingLevelCode(const std::string& level);
int prtGroupCode(const std::string& group);

// prtAlertDescription is at most 255 octets (RFC 3805): `description` cut
// there, before a UTF-8 character that would not fit whole.
constexpr std::size_t kPrtAlertDescriptionOctets = 255;
std::string prtAlertDescription(const std::string& description);

class SnmpAgent {
 public:
  // Whether this build has the agent.
  static bool available();

  SnmpAgent();
  ~SnmpAgent();  // stop()
  SnmpAgent(const SnmpAgent&) = delete;
  SnmpAgent& operator=(const SnmpAgent&) = delete;

  // Starts the agent's thread and waits until it serves, or failed: false
  // with `error` (one line) when the port is taken, another agent holds the
  // state folder's lock, the folder or a file in it is planted or damaged,
  // the engine state cannot be saved, or Net-SNMP fails; a failed start
  // leaves the saved engine state as it was. Only one agent runs in a
  // process at a time.
  bool start(const SnmpAgentConfig& config, SnmpAgentSources sources,
             std::string& error);
  // Moves the agent to `port` of the same address: the new port is opened
  // before the old one is closed, so false leaves it serving where it was.
  // A move to the port it serves already succeeds and changes nothing.
  bool movePort(std::int32_t port);
  // Opens or closes the agent's port, soon after (on the agent thread):
  // closed, the agent answers nothing and keeps its users, engine and
  // state; a port move while closed only changes the port it opens. A port
  // that cannot be opened again is said once and tried again at each key
  // poll until it opens or is closed. Idempotent; never blocks.
  void setOpen(bool open);
  // Whether the port is open now.
  bool isOpen() const;
  // The port the agent serves (while open), 0 when it is not running.
  std::int32_t port() const;
  // The engine ID in hex ("80001f88..."), empty when it is not running.
  std::string engineId() const;
  // The engine's boot count of this run (RFC 3414's snmpEngineBoots), saved
  // before the first request was answered; 0 when it is not running.
  std::int64_t engineBoots() const;
  // Sends the notification to the receiver, if one is configured, soon
  // after (on the agent's thread).
  void notifyInputChannelStatus(int value);
  // Stops the agent's thread; Net-SNMP is shut down. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace varn::sorvhost
