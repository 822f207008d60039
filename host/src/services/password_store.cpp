// Storing SNMPv3 passwords as the host's `set` does.
#include "services/password_store.h"

#include <array>
#include <string>

#include "client/base64.h"
#include "data/secret.h"
#include "password/password.h"

namespace varn::sorvhost {

namespace sorvi = iface::sorvi;

namespace {

constexpr std::size_t kKeyBuffer = 33;  // 32 hex digits and a NUL

// The key the server should store for `password`; empty when it derives
// none (fewer than 8 octets).
Secret expectedKey(const Secret& password) {
  std::array<char, kKeyBuffer> buffer{};
  const int rc = Password_to_HmacMd5Str(password.text().c_str(), buffer.data(),
                                        buffer.size());
  Secret result(rc == 0 ? buffer.data() : "");
  volatile char* bytes = buffer.data();
  for (std::size_t i = 0; i < buffer.size(); ++i) bytes[i] = '\0';
  return result;
}

}  // namespace

std::size_t storePasswords(
    sorvi::ISettings& settings,
    const std::vector<snmp::PasswordAssignment>& passwords) {
  std::vector<sorvi::SettingItem> items;
  std::vector<Secret> expected;
  std::vector<std::string> keys;
  for (const snmp::PasswordAssignment& p : passwords) {
    expected.push_back(expectedKey(p.password));
    Secret encoded;
    base64Encode(p.password.text(), encoded.text());
    items.emplace_back();
    items.back().setKey(p.key);
    items.back().setValue(encoded.text());
    keys.push_back(p.key);
  }
  wipeStack();  // the key derivation worked on the passwords here
  try {
    settings.setSetting(items);
  } catch (...) {
    // Refused, or stored but not durable: the read back tells which.
  }
  wipeStack();  // and the server's, on this thread too
  for (sorvi::SettingItem& item : items) item.setValue(std::string());
  std::vector<sorvi::SettingItem> stored = settings.getSetting(keys);
  std::size_t matching = 0;
  for (std::size_t i = 0; i < passwords.size(); ++i) {
    if (i >= stored.size() || expected[i].empty()) continue;
    std::string value = stored[i].getValue();
    if (value == expected[i].text()) ++matching;
    wipe(value);
  }
  for (sorvi::SettingItem& item : stored) item.setValue(std::string());
  return matching;
}

}  // namespace varn::sorvhost
