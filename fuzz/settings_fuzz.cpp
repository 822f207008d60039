// Fuzzes getSetting and setSetting of the key/value settings server over the
// in-memory store. Keys and values come from the input: the secret names
// with prefixes and suffixes, NUL bytes, keys of unknown or other types,
// very long keys, values that are or are not base64.
//
// A model of the store predicts every result, every stored value and every
// trace record and event (captured at level 3). Invariants:
// - getSetting gives one item per key, in order; a key that is not "rem"
//   (one holding a NUL included) reads as empty however the store holds it;
// - the store changes exactly as the model says: a non-"rem" key is never
//   written, a secret only as its hashed key, and after a value that is not
//   base64 the later items are not written;
// - no record holds a secret item's value, its password or its hashed key;
// - the records are exactly the predicted ones.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "password/password.h"
#include "sorv/sorv_server.h"
#include "support/base64.h"
#include "trace_capture.h"
#include "velk/velk.h"

namespace {

using varn::iface::sorvi::ISettings;
using varn::iface::sorvi::SettingItem;

const char* const kCustomer = "ATTR_SNMP_CUSTOMER_PASSWORD";
const char* const kAdmin = "ATTR_SNMP_ADMIN_PASSWORD";

// Keys the input builds on, and the types this target gives them.
const std::vector<std::pair<std::string, std::string>> kCatalogue = {
    {"FUZZ_PLAIN", "rem"},
    {"X_ATTR_SNMP_ADMIN_PASSWORD", "rem"},
    {"ATTR_SNMP_CUSTOMER_PASSWORD_2", "rem"},
    {"ATTR_SNMP_ADMIN_PASSWORD_ATTR_SNMP_CUSTOMER_PASSWORD", "rem"},
    {"FUZZ_SYS", "sys"},
    {"FUZZ_REMX", "remx"},
    {"FUZZ_UPPER", "REM"},
    {"FUZZ_EMPTY", ""},
};
const std::vector<std::string> kBaseKeys = {
    kCustomer,
    kAdmin,
    "ATTR_SNMP_SYS_NAME",
    "ATTR_DEVICE_SERIAL",
    "FUZZ_PLAIN",
    "X_ATTR_SNMP_ADMIN_PASSWORD",
    "ATTR_SNMP_CUSTOMER_PASSWORD_2",
    "ATTR_SNMP_ADMIN_PASSWORD_ATTR_SNMP_CUSTOMER_PASSWORD",
    "FUZZ_SYS",
    "FUZZ_REMX",
    "FUZZ_UPPER",
    "FUZZ_EMPTY",
    "FUZZ_UNKNOWN",
    ""};
const std::vector<std::string> kTypes = {"rem", "sys", "", "REM", "rem "};

bool isSecret(const std::string& key) {
  return key.find(kCustomer) != std::string::npos ||
         key.find(kAdmin) != std::string::npos;
}

// The hashed key of a password, empty if it is refused. Inputs mutated
// from one another share their passwords, so the last few thousand are
// remembered: each derivation hashes a megabyte.
std::string hashedKey(const std::string& password) {
  static std::map<std::string, std::string> known;
  const auto found = known.find(password);
  if (found != known.end()) return found->second;
  if (known.size() >= 4096) known.clear();
  char buffer[33] = {};
  const bool ok =
      Password_to_HmacMd5Str(password.c_str(), buffer, sizeof buffer) == 0;
  return known[password] = ok ? std::string(buffer) : std::string();
}

// What a printf "%s" of the text shows: up to its first NUL.
std::string shown(const std::string& text) { return text.c_str(); }

struct Expected {
  int kind;  // 0 trace, 1 event
  int level;
  std::string message;
};

// The store as the settings server should leave it, and the records it
// should write.
class Model {
 public:
  Model() {
    velk::useMemory();
    velk::resetKeyTypes();
    velk::addKeyTypes(kCatalogue);
    for (const auto& key : kBaseKeys) seed(key);
  }

  // Every key starts with a value of each kind, so that a read or write of
  // the wrong kind, or of a key that must not be touched, shows.
  void seed(const std::string& key) {
    if (!keys_.insert(key).second) return;
    plain_[key] = "plain of " + key;
    secret_[key] = "secret of " + key;
    velk::write(key, plain_[key]);
    velk::writeSecret(key, secret_[key]);
  }

  void addKeyType(const std::string& key, const std::string& type) {
    seed(key);
    velk::addKeyTypes({{key, type}});
  }

  bool isRem(const std::string& key) const {
    return key.find('\0') == std::string::npos && velk::keyType(key) == "rem";
  }

  std::vector<SettingItem> get(const std::vector<std::string>& keys) {
    std::vector<SettingItem> items;
    for (const auto& key : keys) {
      seed(key);
      SettingItem item;
      item.setKey(key);
      if (!isRem(key)) {
        notRem(key);
      } else {
        item.setValue(isSecret(key) ? secret_[key] : plain_[key]);
      }
      items.push_back(item);
    }
    return items;
  }

  // False where setSetting must raise std::invalid_argument.
  bool set(const std::vector<SettingItem>& items) {
    for (const auto& item : items) {
      const std::string key = item.getKey();
      const std::string value = item.getValue();
      seed(key);
      if (!isRem(key)) {
        notRem(key);
        continue;
      }
      if (!isSecret(key)) {
        records.push_back(
            {0, 2,
             "setSetting key: " + shown(key) + " value: " + shown(value)});
        plain_[key] = value;
        continue;
      }
      needles.insert(value);
      std::string password;
      if (!sorvtest::base64DecodeCanonical(value, password)) return false;
      // The empty password has the empty key, which removes the stored one;
      // the password library sees the text up to its first NUL.
      if (shown(password).empty()) {
        secret_[key].clear();
        continue;
      }
      needles.insert(password);
      const std::string hashed = hashedKey(password);
      if (hashed.empty()) {
        records.push_back({0, 1, "Failed to set the SNMP V3 password key"});
        continue;
      }
      needles.insert(hashed);
      secret_[key] = hashed;
    }
    return true;
  }

  // The store holds what the model holds, for every key seen.
  void checkStore() const {
    for (const auto& key : keys_) {
      FUZZ_CHECK(velk::read(key) == plain_.at(key),
                 "the plain value of a %zu-byte key changed unexpectedly",
                 key.size());
      FUZZ_CHECK(velk::readSecret(key) == secret_.at(key),
                 "the secret value of a %zu-byte key changed unexpectedly",
                 key.size());
    }
  }

  std::vector<Expected> records;
  std::set<std::string> needles;  // secret texts

 private:
  void notRem(const std::string& key) {
    std::string named;
    for (const char c : key)
      named += c == '\0' ? std::string("\\0") : std::string(1, c);
    records.push_back({1, 1, "Error: " + named + " is not a rem key"});
  }

  std::set<std::string> keys_;
  std::map<std::string, std::string> plain_;
  std::map<std::string, std::string> secret_;
};

std::string makeKey(FuzzedDataProvider& input) {
  const std::string& base = kBaseKeys[input.ConsumeIntegralInRange<std::size_t>(
      0, kBaseKeys.size() - 1)];
  switch (input.ConsumeIntegralInRange(0, 4)) {
    case 0:
      return base;
    case 1: {
      std::string prefix = input.ConsumeRandomLengthString(16);
      return prefix + base + input.ConsumeRandomLengthString(16);
    }
    case 2:
      return base + std::string(1, '\0') + input.ConsumeRandomLengthString(16);
    case 3: {
      // A very long key, its text from the input repeated.
      std::string unit = input.ConsumeRandomLengthString(8);
      if (unit.empty()) unit = "K";
      const auto times = input.ConsumeIntegralInRange<std::size_t>(1, 20000);
      std::string key;
      for (std::size_t i = 0; key.size() < times; ++i) key += unit;
      return input.ConsumeBool() ? key + base : base + key;
    }
    default:
      return input.ConsumeRandomLengthString(64);
  }
}

std::string makeValue(FuzzedDataProvider& input, const std::string& key) {
  std::string text = input.ConsumeRandomLengthString(64);
  // A secret's value is mostly a password in base64, as clients send it.
  if (isSecret(key) && input.ConsumeBool()) return sorvtest::base64Encode(text);
  return text;
}

std::shared_ptr<ISettings> settingsServer() {
  static const auto server =
      varn::hadrix::sorv::SorvServer::getInstance()->getSettingsServer("fuzz");
  return server;
}

sorv_test::TraceCapture& capture() {
  static auto* const c = new sorv_test::TraceCapture(3);
  return *c;
}

// The records of one call: no secret text in any of them, and exactly the
// predicted ones.
void checkRecords(Model& model) {
  const auto records = capture().take();
  std::vector<std::string> expectedMessages;
  for (const auto& e : model.records) expectedMessages.push_back(e.message);
  for (const auto& record : records) {
    for (const auto& needle : model.needles) {
      if (needle.empty() || record.message.find(needle) == std::string::npos) {
        continue;
      }
      // Text that a key or a plain value also holds is not a secret's.
      bool innocent = false;
      for (const auto& message : expectedMessages) {
        innocent = innocent || message.find(needle) != std::string::npos;
      }
      FUZZ_CHECK(innocent, "a %zu-byte secret text reached a record of %s",
                 needle.size(), record.function.c_str());
    }
  }
  FUZZ_CHECK(records.size() == model.records.size(),
             "%zu records written, %zu predicted", records.size(),
             model.records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& record = records[i];
    const auto& expected = model.records[i];
    const int kind = record.kind == zeb::RecordKind::Event ? 1 : 0;
    FUZZ_CHECK(kind == expected.kind && record.level == expected.level &&
                   record.message == expected.message &&
                   record.code == (kind == 1 ? 11504 : 0) &&
                   record.component == "SORV",
               "record %zu (%s) is not the predicted one", i,
               record.function.c_str());
  }
  model.records.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const auto server = settingsServer();
  capture().take();
  Model model;
  FuzzedDataProvider input(data, size);
  for (int op = 0; op < 8 && input.remaining_bytes() > 0; ++op) {
    switch (input.ConsumeIntegralInRange(0, 2)) {
      case 0: {
        const std::string key = makeKey(input);
        model.addKeyType(key, kTypes[input.ConsumeIntegralInRange<std::size_t>(
                                  0, kTypes.size() - 1)]);
        break;
      }
      case 1: {
        std::vector<std::string> keys(input.ConsumeIntegralInRange(0, 6));
        for (auto& key : keys) key = makeKey(input);
        const auto expected = model.get(keys);
        const auto items = server->getSetting(keys);
        FUZZ_CHECK(items.size() == expected.size(),
                   "getSetting gave %zu items for %zu keys", items.size(),
                   expected.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
          FUZZ_CHECK(items[i].getKey() == expected[i].getKey(),
                     "item %zu has another key", i);
          FUZZ_CHECK(items[i].getValue() == expected[i].getValue(),
                     "item %zu has another value", i);
        }
        break;
      }
      default: {
        std::vector<SettingItem> items(input.ConsumeIntegralInRange(0, 6));
        for (auto& item : items) {
          item.setKey(makeKey(input));
          item.setValue(makeValue(input, item.getKey()));
        }
        const bool completes = model.set(items);
        bool refused = false;
        try {
          server->setSetting(items);
        } catch (const std::invalid_argument&) {
          refused = true;
        }
        FUZZ_CHECK(refused != completes,
                   completes ? "setSetting raised for values that are base64"
                             : "setSetting took a value that is not base64");
        break;
      }
    }
    checkRecords(model);
    model.checkStore();
  }
  return 0;
}
