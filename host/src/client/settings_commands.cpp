// "get", "set", "unset" and "keys": the key/value settings, with the
// passwords handled so that they are never shown, and reach the server only
// base64-encoded. The settings server has no removal: "unset" writes the
// empty value, which the store takes as one (for a password key the empty
// password, whose key is empty), and reads the key back to confirm it.
#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/base64.h"
#include "client/command_handlers.h"
#include "client/server_events.h"
#include "console/output.h"
#include "console/terminal.h"
#include "data/secret.h"
#include "data/setting_limits.h"
#include "password/password.h"
#include "velk/velk.h"

namespace varn::sorvhost {

namespace sorvi = iface::sorvi;

namespace {

constexpr std::size_t kKeyBuffer = 33;  // 32 hex digits and a NUL

// Splits "KEY=VALUE"; `hasValue` is false for a word without "=".
std::string keyOf(const std::string& word, bool& hasValue) {
  const std::size_t eq = word.find('=');
  hasValue = eq != std::string::npos;
  return word.substr(0, eq);
}

// The characters of a UTF-8 text: its bytes that do not continue one.
std::size_t characterCount(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// Refuses a password the server would cut or store wrongly: one with a NUL
// or another control character, and one shorter than 8 characters. (The
// key derivation counts octets, at least 8; 8 characters are always that
// many, and the rule is said in characters, as people count.)
void checkPassword(const std::string& key, const Secret& password) {
  for (const char c : password.text()) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      throw CommandError("the password for " + key +
                         " was refused: it holds a control character" +
                         (u == 0 ? std::string(" (NUL)") : std::string()) +
                         ", which a password may not; nothing was stored");
    }
  }
  if (characterCount(password.text()) < 8) {
    throw CommandError("the password for " + key +
                       " was refused: an SNMPv3 password has at least 8 "
                       "characters; nothing was stored");
  }
}

// The password key that the server should store for `password`.
Secret expectedKey(const std::string& key, const Secret& password) {
  checkPassword(key, password);
  std::array<char, kKeyBuffer> buffer{};
  const int rc = Password_to_HmacMd5Str(password.text().c_str(), buffer.data(),
                                        buffer.size());
  Secret result(buffer.data());
  volatile char* bytes = buffer.data();
  for (std::size_t i = 0; i < buffer.size(); ++i) bytes[i] = '\0';
  if (rc != 0) {
    throw CommandError("the password for " + key +
                       " was refused: an SNMPv3 password has at least 8 "
                       "characters; nothing was stored");
  }
  return result;
}

Secret askPassword(const std::string& key) {
  Secret first;
  Secret second;
  std::string error;
  if (!readHiddenLine("Password for " + key + ": ", first, error) ||
      !readHiddenLine("The same again: ", second, error)) {
    if (error == kEntryCancelled) {
      throw CommandError("the password entry for " + key +
                         " was cancelled; nothing was stored");
    }
    throw CommandError("cannot ask for the password of " + key + ": " + error +
                       "; give it as " + key + "=PASSWORD");
  }
  if (first.text() != second.text()) {
    throw CommandError("the two passwords for " + key +
                       " differ; nothing was stored");
  }
  if (first.empty()) {
    throw CommandError("no password given for " + key + "; nothing was stored");
  }
  return first;
}

// Keys are named in capitals, digits and "_", as ATTR_SNMP_SYS_NAME.
bool looksLikeKeyName(const std::string& word) {
  if (word.empty()) return false;
  for (const char c : word) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
      return false;
    }
  }
  return true;
}

struct PendingSecret {
  std::string key;
  Secret expected;
};

bool isServed(const std::string& key) {
  const std::vector<std::string> keys = servedKeys();
  return std::binary_search(keys.begin(), keys.end(), key);
}

// One setting as "get" prints it: a password only as whether it is stored,
// a value escaped as export writes it (a backslash doubled too), so that
// every line reads back as what is stored.
void printSetting(CommandContext& context, const std::string& key,
                  std::string& value) {
  if (isSecretKey(key)) {
    const bool stored = !value.empty();
    wipe(value);
    context.output.record({{"key", key}, {"kind", "password"}, {"set", stored}},
                          key + (stored ? "=(stored)" : "=(not set)"));
  } else {
    context.output.record({{"key", key},
                           {"kind", "plain"},
                           {"set", !value.empty()},
                           {"value", value}},
                          key + "=" + tsvField(value));
  }
}

// A key name given with a "=": for a password key what follows may be a
// password, which the server would name in its event.
bool holdsValue(const std::string& key) {
  return key.find('=') != std::string::npos;
}

// Every setting that is set, in the order of the keys.
void printAllSet(CommandContext& context) {
  std::vector<sorvi::SettingItem> items =
      context.client.settings().getSetting(servedKeys());
  bool any = false;
  for (sorvi::SettingItem& item : items) {
    std::string value = item.getValue();
    item.setValue(std::string());
    if (value.empty()) continue;
    any = true;
    printSetting(context, item.getKey(), value);
  }
  if (!any) say(context, "no setting is set");
}

}  // namespace

std::string readSetting(CommandContext& context, const std::string& key) {
  std::vector<sorvi::SettingItem> items =
      context.client.settings().getSetting({key});
  std::string value = items.empty() ? std::string() : items[0].getValue();
  for (sorvi::SettingItem& item : items) item.setValue(std::string());
  return value;
}

Previous previousOf(CommandContext& context, const std::string& key) {
  Previous previous;
  // A key that remote management does not serve is not read: the server
  // refuses it at the write, and says so once.
  if (!isServed(key)) return previous;
  std::string value = readSetting(context, key);
  previous.set = !value.empty();
  if (isSecretKey(key)) {
    wipe(value);
  } else {
    previous.value = std::move(value);
  }
  return previous;
}

Record changeRecord(const std::string& key, bool set, const Previous& previous,
                    const std::string& value) {
  const bool secret = isSecretKey(key);
  Record record = {{"key", key},
                   {"kind", secret ? "password" : "plain"},
                   {"set", set},
                   {"was_set", previous.set}};
  if (!secret) {
    record.push_back({"value", value});
    record.push_back({"previous", previous.value});
  }
  return record;
}

std::string refusedKey(const std::string& event) {
  return "the server refused the key (" + event +
         "); \"keys\" lists the keys that can be set";
}

std::vector<std::string> servedKeys() {
  // The system's own keys ("sys") cannot be read or written through remote
  // management, so they are left out.
  std::vector<std::string> keys;
  for (const auto& [key, type] : velk::keyTypes()) {
    if (type == "rem") keys.push_back(key);
  }
  return keys;
}

std::optional<std::string> checkSetting(const std::string& word) {
  bool hasValue = false;
  const std::string key = keyOf(word, hasValue);
  if (key.empty()) return std::string("a setting needs a key: KEY=VALUE");
  if (!hasValue && !isSecretKey(key)) {
    // A word that is no key's name may be a password given after its key
    // with a blank for the "=": it is never shown.
    if (!looksLikeKeyName(key)) {
      return std::string(
          "a word that is not KEY=VALUE (not shown: it may be a password; "
          "give a password as KEY=PASSWORD, or KEY alone to be asked)");
    }
    return "give the value of " + key + " as " + key + "=VALUE";
  }
  if (hasValue && !isSecretKey(key)) {
    std::string refusal =
        settingLimitRefusal(key, std::string_view(word).substr(key.size() + 1));
    if (!refusal.empty()) return refusal;
  }
  return std::nullopt;
}

// "KEY: why" for each key, joined.
std::string joinFailures(
    const std::vector<std::pair<std::string, std::string>>& failures) {
  std::string text;
  for (const auto& [key, why] : failures) {
    if (!text.empty()) text += "; ";
    text += (key.empty() ? std::string("\"\"") : key) + " " + why;
  }
  return text;
}

// Raises the failures of a command that changes keys, if any, with the
// keys it did change: said in the error too, which -q keeps, so that a
// retry need not redo them.
void throwFailures(
    const std::vector<std::pair<std::string, std::string>>& failures,
    const char* done, const std::vector<std::string>& keys) {
  if (failures.empty()) return;
  std::string text = joinFailures(failures);
  if (!keys.empty()) {
    text += std::string("; ") + done + ":";
    for (const std::string& key : keys) text += " " + key;
  }
  throw CommandError(text);
}

void runGet(CommandContext& context, Call& call) {
  if (call.count() == 0) {
    printAllSet(context);
    return;
  }
  // One key a call, so that an event of the server names the call's key.
  std::vector<std::pair<std::string, std::string>> refused;
  for (std::size_t i = 0; i < call.count(); ++i) {
    const std::string& key = call.arg(i);
    // A password given to get is no key name: the server would name it, with
    // the password, in its event.
    if (isSecretKey(key) && holdsValue(key)) {
      refused.push_back(
          {shownWord(key),
           "was not read: a key name holds no \"=\" (set KEY=VALUE "
           "stores a value)"});
      continue;
    }
    const std::size_t mark = serverEventCount();
    std::vector<sorvi::SettingItem> items =
        context.client.settings().getSetting({key});
    if (const auto event = eventNaming(serverEventsSince(mark), key)) {
      refused.push_back({key, "was not read: " + refusedKey(*event)});
      continue;
    }
    for (sorvi::SettingItem& item : items) {
      std::string value = item.getValue();
      item.setValue(std::string());
      printSetting(context, key, value);
    }
  }
  if (!refused.empty()) throw CommandError(joinFailures(refused));
}

void runKeys(CommandContext& context, Call&) {
  std::vector<sorvi::SettingItem> items =
      context.client.settings().getSetting(servedKeys());
  std::vector<Record> records;
  for (sorvi::SettingItem& item : items) {
    std::string value = item.getValue();
    const bool set = !value.empty();
    wipe(value);
    const std::string key = item.getKey();
    records.push_back({{"key", key},
                       {"kind", isSecretKey(key) ? "password" : "plain"},
                       {"set", set}});
  }
  context.output.table({"KEY", "KIND", "SET"}, records);
}

void runSet(CommandContext& context, Call& call) {
  // Every word is checked, and every password turned into its expected key,
  // before anything is written.
  std::vector<sorvi::SettingItem> items;
  std::vector<PendingSecret> secrets;  // one per item; empty key if plain
  // A plain value may be a password given to a misspelt key: every copy
  // is wiped too.
  std::vector<Secret> shownLines;
  std::vector<Secret> values;  // a plain key's new value, else empty
  for (std::size_t i = 0; i < call.count(); ++i) {
    std::string& word = call.arg(i);
    bool hasValue = false;
    const std::string key = keyOf(word, hasValue);
    sorvi::SettingItem item;
    item.setKey(key);
    if (isSecretKey(key)) {
      Secret password =
          hasValue ? Secret(std::string_view(word).substr(key.size() + 1))
                   : askPassword(key);
      wipe(word);
      Secret expected = expectedKey(key, password);
      wipeStack();
      Secret encoded;
      base64Encode(password.text(), encoded.text());
      item.setValue(encoded.text());
      secrets.push_back({key, std::move(expected)});
      shownLines.emplace_back(key + "=(stored)");
      values.emplace_back();
    } else {
      Secret shownLine(key);
      shownLine.text() += std::string_view(word).substr(key.size());
      item.setValue(std::string(std::string_view(word).substr(key.size() + 1)));
      values.emplace_back(std::string_view(word).substr(key.size() + 1));
      wipe(word);
      secrets.push_back({std::string(), Secret()});
      shownLines.push_back(std::move(shownLine));
    }
    items.push_back(std::move(item));
  }

  // One item a call, in order, so that each key's outcome is known: the
  // server says that it refused a key only by an event, and skips a
  // password it cannot turn into a key without a word.
  std::vector<std::pair<std::string, std::string>> failures;
  std::vector<std::string> stored;  // keys confirmed, in order
  std::size_t done = 0;
  for (; done < items.size(); ++done) {
    sorvi::SettingItem& item = items[done];
    const std::string key = item.getKey();
    const Previous previous = previousOf(context, key);
    const std::size_t mark = serverEventCount();
    try {
      context.client.settings().setSetting({item});
    } catch (const velk::NotDurable& e) {
      // Stored, and read back so, though a crash of the system may lose it:
      // said as stored, and as a failure, so that the run fails.
      wipeStack();
      item.setValue(std::string());
      failures.push_back(
          {key, std::string("is stored but may not be durable: ") + e.what()});
      context.output.report(
          changeRecord(key, !secrets[done].key.empty() || !values[done].empty(),
                       previous, values[done].text()),
          shownLines[done].text());
      stored.push_back(key);
      continue;
    } catch (const std::exception& e) {
      wipeStack();
      item.setValue(std::string());
      failures.push_back({key, std::string("was not stored: ") + e.what()});
      ++done;
      break;
    }
    // The server derived the key of a password on this thread's stack.
    wipeStack();
    item.setValue(std::string());
    if (const auto event = eventNaming(serverEventsSince(mark), key)) {
      failures.push_back({key, "was not stored: " + refusedKey(*event)});
      continue;
    }
    if (!secrets[done].key.empty()) {
      std::vector<sorvi::SettingItem> stored =
          context.client.settings().getSetting({key});
      std::string value = stored.empty() ? std::string() : stored[0].getValue();
      const bool ok = value == secrets[done].expected.text();
      wipe(value);
      if (!ok) {
        failures.push_back({key, "was not stored: the server did not keep it"});
        continue;
      }
    }
    const bool isSet = !secrets[done].key.empty() || !values[done].empty();
    context.output.report(
        changeRecord(key, isSet, previous, values[done].text()),
        shownLines[done].text());
    stored.push_back(key);
  }
  for (std::size_t i = done; i < items.size(); ++i) {
    items[i].setValue(std::string());
    failures.push_back({items[i].getKey(), "was not tried"});
  }
  throwFailures(failures, "stored", stored);
}

void runUnset(CommandContext& context, Call& call) {
  // One key a call, in order, so that each key's outcome is known.
  std::vector<std::pair<std::string, std::string>> failures;
  std::vector<std::string> removed;
  std::size_t i = 0;
  for (; i < call.count(); ++i) {
    const std::string& key = call.arg(i);
    if (holdsValue(key)) {
      failures.push_back({shownWord(key),
                          "was not removed: a key name holds no \"=\" "
                          "(set KEY=VALUE stores a value)"});
      continue;
    }
    const Previous previous = previousOf(context, key);
    if (!previous.set && isServed(key)) {
      // Nothing to remove, and nothing written.
      context.output.report(changeRecord(key, false, previous, std::string()),
                            key + " was not set");
      removed.push_back(key);
      continue;
    }
    sorvi::SettingItem item;
    item.setKey(key);
    item.setValue(std::string());  // for a password key, the empty password
    const std::size_t mark = serverEventCount();
    const auto reportRemoved = [&] {
      const std::string was = isSecretKey(key) ? "stored" : previous.value;
      context.output.report(changeRecord(key, false, previous, std::string()),
                            key + " removed (was " + was + ")");
      removed.push_back(key);
    };
    try {
      context.client.settings().setSetting({item});
    } catch (const velk::NotDurable& e) {
      // Removed, though a crash of the system may bring it back: said as
      // removed, and as a failure, so that the run fails.
      failures.push_back(
          {key, std::string("is removed but may not be durable: ") + e.what()});
      reportRemoved();
      continue;
    } catch (const std::exception& e) {
      failures.push_back({key, std::string("was not removed: ") + e.what()});
      ++i;
      break;
    }
    if (const auto event = eventNaming(serverEventsSince(mark), key)) {
      failures.push_back({key, "was not removed: " + refusedKey(*event)});
      continue;
    }
    std::string now = readSetting(context, key);
    const bool kept = !now.empty();
    wipe(now);
    if (kept) {
      failures.push_back({key, "was not removed: the server kept it"});
      continue;
    }
    reportRemoved();
  }
  for (; i < call.count(); ++i) {
    failures.push_back({shownWord(call.arg(i)), "was not tried"});
  }
  throwFailures(failures, "removed", removed);
}

}  // namespace varn::sorvhost
