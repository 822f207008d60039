// The system group (1.3.6.1.2.1.1): sysDescr, sysObjectID (the host's arc),
// sysUpTime, and sysContact, sysName and sysLocation, which are settings of
// the store: read as the SNMP variables of the same names give them (the
// back end reads them from the store), and SET through the system's
// settings server, all varbinds of a request in one write (settings_set.h).
// VACM lets only admin at authPriv write here (agent_files.cpp). A SET that
// fails says so in one line (at most one a second, the rest counted), with
// the settings' names and never their values.
//
// On the agent thread, for each request to the group; the sources' calls
// may block on the server, and what they raise fails the request.
#include <exception>
#include <string_view>

#include "console/output.h"
#include "data/setting_limits.h"
#include "services/snmp/agent.h"

namespace varn::sorvhost {

namespace {

constexpr const char* kSettingColumns[] = {"sysContact", "sysName",
                                           "sysLocation"};
constexpr oid kFirstSettingColumn = 4;  // sysContact; then .5, .6

// The setting whose object `name` lies under (any instance), or null.
const char* settingOf(const snmp::Oid& name) {
  const std::size_t at = snmp::kSystem.size();
  if (name.size() <= at ||
      !std::equal(snmp::kSystem.begin(), snmp::kSystem.end(), name.begin())) {
    return nullptr;
  }
  const oid column = name[at];
  if (column < kFirstSettingColumn || column >= kFirstSettingColumn + 3) {
    return nullptr;
  }
  return kSettingColumns[column - kFirstSettingColumn];
}

}  // namespace

namespace snmp {

int errorOf(SetStatus status) {
  switch (status) {
    case SetStatus::ok:
      return SNMP_ERR_NOERROR;
    case SetStatus::notWritable:
      return SNMP_ERR_NOTWRITABLE;
    case SetStatus::wrongType:
      return SNMP_ERR_WRONGTYPE;
    case SetStatus::wrongLength:
      return SNMP_ERR_WRONGLENGTH;
    case SetStatus::wrongValue:
      return SNMP_ERR_WRONGVALUE;
    case SetStatus::noCreation:
      return SNMP_ERR_NOCREATION;
    case SetStatus::commitFailed:
      return SNMP_ERR_COMMITFAILED;
    case SetStatus::undoFailed:
      return SNMP_ERR_UNDOFAILED;
  }
  return SNMP_ERR_GENERR;
}

}  // namespace snmp

void SnmpAgent::Impl::sayOutcome(const std::string& line) {
  for (const std::string& out :
       setLogLimiter.take(textLine(line), snmp::LogLimiter::Clock::now())) {
    note("SNMP agent: " + out);
  }
}

std::vector<snmp::Entry> SnmpAgent::Impl::systemEntries() {
  std::vector<snmp::Entry> entries;
  entries.push_back(
      {snmp::join(snmp::kSystem, {1, 0}),
       snmp::stringValue("sorv-host remote-management SNMP agent")});
  entries.push_back(
      {snmp::join(snmp::kSystem, {2, 0}), snmp::oidValue(snmp::kArc)});
  entries.push_back(
      {snmp::join(snmp::kSystem, {3, 0}),
       snmp::integerValue(ASN_TIMETICKS,
                          static_cast<long>(netsnmp_get_agent_uptime()))});
  // A setting that cannot be read (the store is damaged) fails its own
  // varbind only.
  for (oid i = 0; i < 3; ++i) {
    snmp::Value value;
    try {
      // A DisplayString: a value stored longer (before the limit was kept
      // on every face) is cut, so that the answer never breaks.
      value = snmp::stringValue(cutAtCharacter(
          sources.variable(kSettingColumns[i]), snmp::kMaxSettingOctets));
    } catch (const std::exception&) {
      value = snmp::unreadableValue();
    }
    entries.push_back(
        {snmp::join(snmp::kSystem, {kFirstSettingColumn + i, 0}), value});
  }
  return entries;
}

snmp::Writer SnmpAgent::Impl::systemWriter() {
  snmp::Writer writer;
  writer.check = [](const snmp::Oid& name, u_char type,
                    std::string_view value) {
    const char* setting = settingOf(name);
    const bool exists =
        setting && name.size() == snmp::kSystem.size() + 2 && name.back() == 0;
    return snmp::errorOf(snmp::checkSetting(
        setting != nullptr, type == ASN_OCTET_STR, value, exists));
  };
  writer.apply =
      [this](const std::vector<std::pair<snmp::Oid, std::string> >& values,
             std::size_t& failed) {
        std::vector<snmp::Assignment> assignments;
        std::string names;
        for (const auto& [name, octets] : values) {
          assignments.emplace_back(settingOf(name), octets);
          names += (names.empty() ? "" : ", ") + assignments.back().first;
        }
        setNames = names;
        const snmp::SetStatus status =
            systemSet.apply(std::move(assignments), failed);
        if (status != snmp::SetStatus::ok) {
          sayOutcome("a SET of " + names +
                     " failed (commitFailed); nothing of it is stored: " +
                     systemSet.error());
        } else if (!systemSet.error().empty()) {
          sayOutcome("a SET of " + names + " is stored but " +
                     systemSet.error());
        }
        return snmp::errorOf(status);
      };
  writer.undo = [this] {
    const snmp::SetStatus status = systemSet.undo();
    if (status != snmp::SetStatus::ok) {
      sayOutcome("a SET of " + setNames +
                 " could not be put back (undoFailed): " + systemSet.error());
    }
    return snmp::errorOf(status);
  };
  writer.free = [this] { systemSet.clear(); };
  return writer;
}

}  // namespace varn::sorvhost
