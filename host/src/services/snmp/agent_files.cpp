// The agent's files, all under its state folder (<data>/snmp-agent), the
// owner's alone: snmp.conf and sorv-agent.conf, the configuration written
// afresh at every start, and persist/, where Net-SNMP keeps the engine
// state (engine ID and boot count) across runs. Net-SNMP reads no other
// configuration (not the system's nor the user's) and loads no MIB files.
//
// On the agent thread, before init_agent(): it sets Net-SNMP's global
// settings and the process's SNMPCONFPATH and SNMP_PERSISTENT_DIR. It
// blocks on the disk.
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "services/service_files.h"
#include "services/snmp/agent.h"

namespace varn::sorvhost::snmp {

std::string useAgentFiles(const std::string& stateDir) {
  namespace fs = std::filesystem;
  const fs::path dir = stateDir;
  const fs::path persist = dir / "persist";
  std::string error = makeServiceFolder(dir, persist);
  if (!error.empty()) return error;
  // Net-SNMP reads its configuration from here only: not the system's
  // nor the user's files; and it loads no MIB files, which it would only
  // need for names.
  // Only SNMPv3 users with authentication get access: both may read
  // everything; admin alone may write, the system group only, and only
  // with privacy. No community is configured, so SNMPv1 and v2c get none.
  // Every other write view is sorvNothing, a view that holds no object:
  // so RFC 3415 finds the object not in the view, and the SET is answered
  // noAccess (a write view that is not configured would be noSuchView and
  // an authorizationError, which is for a request that no access entry
  // serves, such as one for another context).
  const std::pair<const char*, const char*> files[] = {
      {"snmp.conf", "mibs :\n"},
      {"sorv-agent.conf",
       "group sorvAdmin usm admin\n"
       "group sorvCustomer usm customer\n"
       "view sorvAll included .1\n"
       "view sorvSystem included .1.3.6.1.2.1.1\n"
       "view sorvNothing excluded .1\n"
       "access sorvAdmin \"\" usm auth exact sorvAll sorvNothing none\n"
       "access sorvAdmin \"\" usm priv exact sorvAll sorvSystem none\n"
       "access sorvCustomer \"\" usm auth exact sorvAll sorvNothing none\n"}};
  for (const auto& [name, text] : files) {
    error = writeServiceFile(dir / name, text);
    if (!error.empty()) return error;
  }
  // The persistent folder is on the path too: without it Net-SNMP never
  // reads back the engine ID and boot count it saved, and a new engine ID
  // at every start would break every receiver set up with the old one.
  const std::string confPath = dir.string() + ":" + persist.string();
  ::setenv("SNMPCONFPATH", confPath.c_str(), 1);
  ::setenv("SNMP_PERSISTENT_DIR", persist.c_str(), 1);
  netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CONFIGURATION_DIR,
                        dir.c_str());
  netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR,
                        persist.c_str());
  netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIBDIRS, "");
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 0);
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID,
                         NETSNMP_DS_AGENT_AGENTX_MASTER, 0);
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID,
                         NETSNMP_DS_AGENT_NO_ROOT_ACCESS, 1);
  return std::string();
}

}  // namespace varn::sorvhost::snmp
