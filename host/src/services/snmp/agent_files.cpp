// The agent's files, all in its folder <data>/snmp-agent, the owner's
// alone, reached through SafeFolder (no link followed at any component,
// nothing but a regular file opened, nothing waited on):
//   lock    held (flock) while the agent runs: a second serve on the same
//           data folder refuses to start, never waits
//   engine  the engine ID and boot count (engine_state.h), written durably
//           before the first request is answered
//   net-snmp/  the one folder Net-SNMP looks in (it keeps an index of TLS
//           certificates there); it holds no configuration
// Net-SNMP reads and writes no file at all: not its own configuration nor
// the system's or the user's, no persistent file, no MIB files. The access
// lines it needs are handed to it from memory, so nothing planted in a file
// can add a community, a user or a view. A file in the folder that is not
// the agent's own is named in a one-line warning and not read.
//
// On the agent thread, before and around init_snmp(). It blocks on the
// disk only.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "console/output.h"
#include "services/service_files.h"
#include "services/snmp/agent.h"

namespace varn::sorvhost::snmp {
namespace {

constexpr const char* kLockName = "lock";
constexpr const char* kEngineName = "engine";

// No MIB module is loaded: the agent serves numeric OIDs and needs no
// names. Only SNMPv3 users with authentication get access: both may read
// everything; admin alone may write, the system group and the passwords
// (arc.3) only, and only with privacy. No community is configured, so SNMPv1
// and v2c get none. Every other write view is sorvNothing, a view that holds no
// object: so RFC 3415 finds the object not in the view, and the SET is answered
// noAccess (a write view that is not configured would be noSuchView and an
// authorizationError, which is for a request that no access entry serves,
// such as one for another context).
const char* const kConfigLines[] = {
    "mibs :",
    "group sorvAdmin usm admin",
    "group sorvCustomer usm customer",
    "view sorvAll included .1",
    "view sorvWritable included .1.3.6.1.2.1.1",
    "view sorvWritable included .1.3.6.1.4.1.8072.9999.9999.3",
    "view sorvNothing excluded .1",
    "access sorvAdmin \"\" usm auth exact sorvAll sorvNothing none",
    "access sorvAdmin \"\" usm priv exact sorvAll sorvWritable none",
    "access sorvCustomer \"\" usm auth exact sorvAll sorvNothing none"};

// Where serve versions before this one kept Net-SNMP's files; the engine
// ID is taken from the old persistent file once, so that receivers set up
// with it go on working.
constexpr const char* kLegacyPersist = "persist";
constexpr const char* kLegacyPersistFile = "sorv-agent.conf";
constexpr const char* kLegacyHeader =
    "# Written by sorv-host serve at every start.\n";
const char* const kLegacyConfigs[] = {"snmp.conf", "sorv-agent.conf"};

constexpr const char* kNetSnmpName = "net-snmp";

bool isOwnName(const std::string& name) {
  return name == kLockName || name == kEngineName || name == kNetSnmpName ||
         name == std::string(".") + kEngineName + ".new";
}

// Takes the engine state an older serve left in Net-SNMP's persistent
// file, and removes the configuration files it wrote (they are not read).
void takeLegacyFiles(AgentFiles& files, const Note& note) {
  for (const char* name : kLegacyConfigs) {
    std::string text;
    if (files.folder.readFile(name, kMaxEngineFileBytes, text) &&
        text.rfind(kLegacyHeader, 0) == 0) {
      files.folder.removeFile(name);
    }
  }
  if (files.known) return;
  bool hasPersist = false;
  for (const std::string& name : files.folder.names()) {
    hasPersist = hasPersist || name == kLegacyPersist;
  }
  if (!hasPersist) return;
  const varn::file::SafeFolder persist = files.folder.folder(kLegacyPersist);
  std::string text;
  if (!persist.readFile(kLegacyPersistFile, 64u << 10, text)) return;
  int ignored = 0;
  if (parseLegacyEngineState(text, files.engine, ignored)) {
    files.known = true;
    note("SNMP agent: took the engine ID from " +
         persist.pathOf(kLegacyPersistFile));
  }
  if (ignored > 0) {
    note("SNMP agent: " + textLine(persist.pathOf(kLegacyPersistFile)) + ": " +
         std::to_string(ignored) +
         " lines not taken (users and access are the agent's own)");
  }
}

// A one-line warning for each file in the folder that is not the agent's.
void warnAboutStrays(const varn::file::SafeFolder& folder, const Note& note) {
  for (const std::string& name : folder.names()) {
    if (isOwnName(name) || name == kLegacyPersist) continue;
    note("SNMP agent: " + textLine(folder.pathOf(name)) +
         " is not read: the agent takes no configuration from files, so "
         "its communities, users and views are refused");
  }
}

}  // namespace

std::string openAgentFiles(const std::string& stateDir, AgentFiles& files,
                           const Note& note) {
  namespace fs = std::filesystem;
  const fs::path dir = stateDir;
  try {
    files.folder =
        openServiceFolder(dir.parent_path(), dir.filename().string());
    if (!files.folder.tryLock(kLockName, files.lock)) {
      return "another serve runs on this data folder (" +
             files.folder.pathOf(kLockName) +
             " is locked); this one does not start";
    }
    std::string text;
    files.known = files.folder.readFile(kEngineName, kMaxEngineFileBytes, text);
    if (files.known) {
      if (auto error = parseEngineState(text, files.engine)) {
        return files.folder.pathOf(kEngineName) + ":" + *error +
               "; it is left as it is";
      }
    }
    files.netSnmp = files.folder.folder(kNetSnmpName, true, 0700);
    takeLegacyFiles(files, note);
    warnAboutStrays(files.folder, note);
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::string();
}

std::string saveEngineState(const AgentFiles& files, const EngineState& state) {
  try {
    files.folder.replaceFile(kEngineName, formatEngineState(state), 0600, true);
  } catch (const std::exception& e) {
    return std::string("cannot save the engine state: ") + e.what();
  }
  return std::string();
}

void configureNetSnmp(const AgentFiles& files) {
  // No file read or written: configuration, persistent state, MIBs.
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID,
                         NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID,
                         NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID,
                         NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
  // Where it still looks (for TLS certificates and their index): its own
  // folder, named through the descriptor the agent opened it by, so that a
  // link planted at a name on the way later leads nowhere. Net-SNMP takes
  // these settings before the environment's SNMPCONFPATH and
  // SNMP_PERSISTENT_DIR, which are left alone: changing the environment
  // while other threads run races their getenv.
  const std::string own =
      "/proc/self/fd/" + std::to_string(files.netSnmp.descriptor());
  netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CONFIGURATION_DIR,
                        own.c_str());
  netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR,
                        own.c_str());
  netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIBDIRS, "");
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 0);
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID,
                         NETSNMP_DS_AGENT_AGENTX_MASTER, 0);
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID,
                         NETSNMP_DS_AGENT_NO_ROOT_ACCESS, 1);
}

void rememberConfigLines() {
  for (const char* line : kConfigLines) {
    std::string copy = line;  // Net-SNMP's parser writes into its line
    netsnmp_config_remember(&copy[0]);
  }
}

}  // namespace varn::sorvhost::snmp
