// settings: reads and writes named settings in the secure store.
#include "sorv_settings.h"

#include <algorithm>
#include <cstddef>
#include <memory>

#include "aai/IAaiClientSession.h"
#include "password/password.h"
#include "sorv_trace.h"
#include "velk/velk.h"

namespace varn::hadrix::sorv {

namespace {

using varn::iface::sorvi::PossibleValues;
using varn::iface::sorvi::SettingItem;

// Size of the hashed SNMPv3 key text: 32 characters and the NUL.
constexpr std::size_t kKeyBufferSize = 33;

// The SNMPv3 passwords: never read or written in the clear.
bool isSecret(const std::string& key) {
  return key.find("ATTR_SNMP_CUSTOMER_PASSWORD") != std::string::npos ||
         key.find("ATTR_SNMP_ADMIN_PASSWORD") != std::string::npos;
}

// The access right: the type is asked for the very key that is then read or
// written. A key holding a NUL is never one, whatever a shorter key is.
bool isRemKey(const std::string& key) {
  return key.find('\0') == std::string::npos && velk::keyType(key) == "rem";
}

// The key as an event names it: a NUL, where printf would stop, shows as
// "\0", so that the event never names a shorter key that may be valid.
std::string shownKey(const std::string& key) {
  std::string shown;
  shown.reserve(key.size());
  for (const char c : key) {
    if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return shown;
}

// Overwrites memory in a way the compiler may not drop as a dead store.
void wipe(void* data, std::size_t size) {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

// Wipes a secret text when it goes, on every path out of its scope.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text)
      : data_(&text[0]), size_(text.size()) {}
  WipeOnExit(char* data, std::size_t size) : data_(data), size_(size) {}
  ~WipeOnExit() { wipe(data_, size_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  char* data_;
  std::size_t size_;
};

// Stores the hashed key of a secret item; false if hashing failed. The
// value, the password and the key texts are wiped on every path out.
bool writeSecretKey(const std::string& key, const SettingItem& item) {
  std::string encoded = item.getValue();
  WipeOnExit wipeEncoded(encoded);
  const std::shared_ptr<varn::aai::IAaiClientSession> session =
      varn::aai::IAaiClientSession::Instance();
  std::string password = session->decodeValue(encoded);
  WipeOnExit wipePassword(password);
  char buffer[kKeyBufferSize] = {};
  WipeOnExit wipeBuffer(buffer, sizeof buffer);
  if (Password_to_HmacMd5Str(password.c_str(), buffer, sizeof buffer) != 0) {
    return false;
  }
  // The library promises a NUL within the buffer; never read past it.
  std::string hashed(buffer, std::find(buffer, buffer + sizeof buffer, '\0'));
  WipeOnExit wipeHashed(hashed);
  velk::writeSecret(key, hashed);
  return true;
}

}  // namespace

settings::settings() {
  SORV_TRACE(3, "varn::hadrix::sorv::settings::settings",
             "Created [" SORV_ADDRESS "]", detail::address(this));
}

settings::~settings() {
  SORV_TRACE(3, "varn::hadrix::sorv::settings::~settings",
             "Destroyed [" SORV_ADDRESS "]", detail::address(this));
}

std::vector<SettingItem> settings::getSetting(
    const std::vector<std::string>& keys) {
  std::vector<SettingItem> result;
  result.reserve(keys.size());
  for (const std::string& key : keys) {
    // Each item is filled where it stands in the result.
    SettingItem& item = result.emplace_back();
    item.setKey(key);
    if (!isRemKey(key)) {
      SORV_EVENT(1, "varn::hadrix::sorv::settings::getSetting",
                 "Error: %s is not a rem key", shownKey(key).c_str());
    } else if (isSecret(key)) {
      item.setValue(velk::readSecret(key));
    } else {
      item.setValue(velk::read(key));
    }
  }
  return result;
}

void settings::setSetting(const std::vector<SettingItem>& items) {
  for (const SettingItem& item : items) {
    const std::string key = item.getKey();
    if (!isRemKey(key)) {
      SORV_EVENT(1, "varn::hadrix::sorv::settings::setSetting",
                 "Error: %s is not a rem key", shownKey(key).c_str());
      continue;
    }
    if (isSecret(key)) {
      if (!writeSecretKey(key, item)) {
        SORV_TRACE(1, "varn::hadrix::sorv::settings::setSetting",
                   "Failed to set the SNMP V3 password key");
      }
      continue;
    }
    const std::string value = item.getValue();
    SORV_TRACE(2, "varn::hadrix::sorv::settings::setSetting",
               "setSetting key: %s value: %s", key.c_str(), value.c_str());
    velk::write(key, value);
  }
}

PossibleValues settings::getPossibleValues(const std::string& /*key*/) {
  return PossibleValues();
}

}  // namespace varn::hadrix::sorv
