// The SNMP variables that are settings, and their link to the store.
#include "client/snmp_variables.h"

#include <vector>

namespace varn::sorvhost {

namespace sorvi = iface::sorvi;

// Lets an SNMP backend read and write three of its variables as settings, through the client. The
// link's constructor builds a store from this table and two callbacks and hands it to the backend;
// unlink takes it away again.
const StoredSnmpVariable kStoredSnmpVariables[3] = {
    {"sysContact", "ATTR_SNMP_SYS_CONTACT"},
    {"sysName", "ATTR_SNMP_SYS_NAME"},
    {"sysLocation", "ATTR_SNMP_SYS_LOCATION"}};

const char* storedSnmpVariableKey(const std::string& name) {
  for (const StoredSnmpVariable& variable : kStoredSnmpVariables) {
    if (name == variable.name) return variable.key;
  }
  return nullptr;
}

SnmpVariableLink::SnmpVariableLink(
    com_varn::si::hadrix::util::SnmpBackend& backend, RemoteClient& client)
    : backend_(&backend) {
  auto store =
      std::make_shared<com_varn::si::hadrix::util::SnmpVariableStore>();
  for (const StoredSnmpVariable& variable : kStoredSnmpVariables) {
    store->keys.emplace(variable.name, variable.key);
  }
  // Both callbacks hold the client by reference, so it must outlive their last use.
  store->read = [&client](const std::string& key) {
    const std::vector<sorvi::SettingItem> items =
        client.settings().getSetting({key});
    // No item and an empty value look the same to the backend.
    return items.empty() ? std::string() : items.front().getValue();
  };
  store->write = [&client](const std::string& key, const std::string& value) {
    sorvi::SettingItem item;
    item.setKey(key);
    item.setValue(value);
    client.settings().setSetting({item});
  };
  backend.setVariableStore(std::move(store));
}

SnmpVariableLink::~SnmpVariableLink() { unlink(); }

void SnmpVariableLink::unlink() {
  // A null backend_ marks the link as undone, so the destructor does nothing after an earlier
  // unlink, and the backend may be gone by then.
  if (!backend_) return;
  backend_->setVariableStore(nullptr);
  backend_ = nullptr;
}

}  // namespace varn::sorvhost
