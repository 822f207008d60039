// The host arc's passwords (arc.3): arc.3.1.0 the admin password,
// arc.3.2.0 the customer password, write-only OCTET STRINGs of 8 to 255
// octets. A SET writes the password through the system's settings server
// as the host's `set` does (password_set.h), so that only the key derived
// from it reaches the store; the users' key poll then takes the new key in,
// within a quarter of a second, while the SET's own response still goes
// under the key it came with (Net-SNMP keeps the request's keys for it). A
// read answers the empty string, as RFC 3414's key-change objects do: the
// instance is there to be set, and its value says nothing about the
// password. VACM lets only admin at authPriv write here
// (agent_files.cpp).
//
// On the agent thread, for each request to the objects; the write may block
// on the server. No value is ever said in a note.
#include "services/snmp/agent.h"

namespace varn::sorvhost {

namespace {

constexpr const char* kPasswordKeys[] = {"ATTR_SNMP_ADMIN_PASSWORD",
                                         "ATTR_SNMP_CUSTOMER_PASSWORD"};

const snmp::Oid& passwordsRoot() {
  static const snmp::Oid root = snmp::join(snmp::kArc, {3});
  return root;
}

// The password key whose object `name` lies under (any instance), or null.
const char* passwordOf(const snmp::Oid& name) {
  const snmp::Oid& root = passwordsRoot();
  if (name.size() <= root.size() ||
      !std::equal(root.begin(), root.end(), name.begin())) {
    return nullptr;
  }
  const oid column = name[root.size()];
  if (column < 1 || column > 2) return nullptr;
  return kPasswordKeys[column - 1];
}

}  // namespace

snmp::Oid SnmpAgent::Impl::passwordsOid() { return passwordsRoot(); }

std::vector<snmp::Entry> SnmpAgent::Impl::passwordEntries() {
  return {{snmp::join(passwordsRoot(), {1, 0}), snmp::stringValue("")},
          {snmp::join(passwordsRoot(), {2, 0}), snmp::stringValue("")}};
}

snmp::Writer SnmpAgent::Impl::passwordWriter() {
  snmp::Writer writer;
  writer.check = [](const snmp::Oid& name, u_char type,
                    std::string_view value) {
    const char* key = passwordOf(name);
    const bool exists =
        key && name.size() == passwordsRoot().size() + 2 && name.back() == 0;
    return snmp::errorOf(snmp::checkPasswordVarbind(
        key != nullptr, type == ASN_OCTET_STR, value, exists));
  };
  writer.apply =
      [this](const std::vector<std::pair<snmp::Oid, std::string> >& values,
             std::size_t& failed) {
        std::vector<std::pair<std::string, std::string> > passwords;
        for (const auto& [name, octets] : values) {
          passwords.emplace_back(passwordOf(name), octets);
        }
        const snmp::SetStatus status = passwordSet.hold(passwords, failed);
        for (auto& password : passwords) wipe(password.second);
        return snmp::errorOf(status);
      };
  writer.commit = [this] { return snmp::errorOf(passwordSet.commit()); };
  writer.undo = [this] { return snmp::errorOf(passwordSet.undo()); };
  writer.free = [this] { passwordSet.clear(); };
  return writer;
}

}  // namespace varn::sorvhost
