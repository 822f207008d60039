// "get" and "set": the key/value settings, with the passwords handled so
// that they are never shown, and reach the server only base64-encoded.
#include <array>
#include <string>
#include <vector>

#include "base64.h"
#include "command_handlers.h"
#include "password/password.h"
#include "secret.h"
#include "terminal.h"
#include "velk/velk.h"

namespace varn::sorvhost {

namespace sorvi = iface::sorvi;

namespace {

// Carries out the commands that read, list and write settings through the client's settings
// service, and checks the words given to them. isSecretKey() picks the path for a key: plain
// values are passed on and printed, while for a password only whether one is stored is shown.
// runSet() works in stages: it prepares every item, sends them in one call, reads each password's
// key back, and only then reports. checkSetting() has to accept a word before runSet() gets it.
constexpr std::size_t kKeyBuffer = 33;  // 32 hex digits and a NUL

// Splits "KEY=VALUE"; `hasValue` is false for a word without "=".
std::string keyOf(const std::string& word, bool& hasValue) {
  // Only the first "=" splits, so "a=b=c" has the key "a" and the value "b=c". Without one, find()
  // gives npos and substr() returns the whole word as the key.
  const std::size_t eq = word.find('=');
  hasValue = eq != std::string::npos;
  return word.substr(0, eq);
}

// The password key that the server should store for `password`.
Secret expectedKey(const std::string& key, const Secret& password) {
  std::array<char, kKeyBuffer> buffer{};
  const int rc = Password_to_HmacMd5Str(password.text().c_str(), buffer.data(),
                                        buffer.size());
  Secret result(buffer.data());
  // The writes go through a volatile pointer because a compiler may drop plain writes to a buffer
  // that is not read again. They come before the test of `rc`, so the buffer is cleared on the
  // throwing path too.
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
  // If the first prompt fails, the || skips the second, and `error` holds the reason of the one
  // that failed.
  if (!readHiddenLine("Password for " + key + ": ", first, error) ||
      !readHiddenLine("The same again: ", second, error)) {
    throw CommandError("cannot ask for the password of " + key + ": " + error +
                       "; give it as " + key + "=PASSWORD");
  }
  if (first.text() != second.text()) {
    throw CommandError("the two passwords for " + key +
                       " differ; nothing was stored");
  }
  // Two empty entries match each other and pass the comparison above, so emptiness needs its own
  // test.
  if (first.empty()) {
    throw CommandError("no password given for " + key + "; nothing was stored");
  }
  return first;
}

struct PendingSecret {
  std::string key;
  Secret expected;
};

}  // namespace

std::optional<std::string> checkSetting(const std::string& word) {
  bool hasValue = false;
  const std::string key = keyOf(word, hasValue);
  if (key.empty()) return std::string("a setting needs a key: KEY=VALUE");
  // A password key without "=" is accepted, because runSet() then asks for the password at the
  // terminal.
  if (!hasValue && !isSecretKey(key)) {
    return "give the value of " + key + " as " + key + "=VALUE";
  }
  return std::nullopt;
}

void runGet(CommandContext& context, Call& call) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < call.count(); ++i) keys.push_back(call.arg(i));
  std::vector<sorvi::SettingItem> items =
      context.client.settings().getSetting(keys);
  for (sorvi::SettingItem& item : items) {
    const std::string key = item.getKey();
    if (isSecretKey(key)) {
      std::string value = item.getValue();
      // Taken before wipe(), since the flag is all that the output needs from the value.
      const bool stored = !value.empty();
      wipe(value);
      context.output.record(
          {{"key", key}, {"kind", "password"}, {"set", stored}},
          key + (stored ? "=(stored)" : "=(not set)"));
    } else {
      const std::string value = item.getValue();
      context.output.record({{"key", key},
                             {"kind", "plain"},
                             {"set", !value.empty()},
                             {"value", value}},
                            key + "=" + value);
    }
  }
}

void runKeys(CommandContext& context, Call&) {
  // The keys that remote management serves; the system's own keys ("sys")
  // cannot be read or written through it, so they are left out.
  std::vector<std::string> keys;
  for (const auto& [key, type] : velk::keyTypes()) {
    if (type == "rem") keys.push_back(key);
  }
  std::vector<sorvi::SettingItem> items =
      context.client.settings().getSetting(keys);
  std::vector<Record> records;
  for (sorvi::SettingItem& item : items) {
    std::string value = item.getValue();
    const bool set = !value.empty();
    // Plain values are wiped as well: the table tells only whether a key is set, so no value has
    // to outlive this step.
    wipe(value);
    const std::string key = item.getKey();
    records.push_back({{"key", key},
                       {"kind", isSecretKey(key) ? "password" : "plain"},
                       {"set", set}});
  }
  context.output.table({"KEY", "KIND", "SET"}, records);
}

void runSet(CommandContext& context, Call& call) {
  std::vector<sorvi::SettingItem> items;
  std::vector<PendingSecret> secrets;
  std::vector<std::string> shownLines;
  for (std::size_t i = 0; i < call.count(); ++i) {
    // A reference, not a copy, so that the wipe() below clears the argument held by `call` itself.
    std::string& word = call.arg(i);
    bool hasValue = false;
    const std::string key = keyOf(word, hasValue);
    sorvi::SettingItem item;
    item.setKey(key);
    if (isSecretKey(key)) {
      // The string_view avoids an intermediate std::string holding the password. For "KEY=secret"
      // the key has 3 characters and the password starts at index 4.
      Secret password =
          hasValue ? Secret(std::string_view(word).substr(key.size() + 1))
                   : askPassword(key);
      // Has to follow the making of `password`, which reads from `word`; `key` is a string of its
      // own and stays usable.
      wipe(word);
      // Throws for a refused password while nothing has been sent yet, so one bad word keeps all
      // the settings of the command from being stored.
      Secret expected = expectedKey(key, password);
      Secret encoded;
      base64Encode(password.text(), encoded.text());
      item.setValue(encoded.text());
      secrets.push_back({key, std::move(expected)});
      shownLines.push_back(key + "=(stored)");
    } else {
      // Relies on checkSetting(): for a plain word without "=", key.size() + 1 lies past the end
      // and substr() would throw std::out_of_range.
      const std::string value = word.substr(key.size() + 1);
      item.setValue(value);
      shownLines.push_back(key + "=" + value);
    }
    items.push_back(std::move(item));
  }

  context.client.settings().setSetting(items);
  for (sorvi::SettingItem& item : items) item.setValue(std::string());

  // The server skips a password it cannot turn into a key without saying
  // so; reading the key back tells.
  for (PendingSecret& secret : secrets) {
    std::vector<sorvi::SettingItem> stored =
        context.client.settings().getSetting({secret.key});
    std::string value = stored.empty() ? std::string() : stored[0].getValue();
    // The password went out in base64, but what is read back is compared with the key derived from
    // it by expectedKey(). The match is exact, letter case included.
    const bool ok = value == secret.expected.text();
    wipe(value);
    if (!ok) {
      // Unlike the refusals before the send, this one comes after setSetting(), so other settings
      // of the same command may already be stored.
      throw CommandError("the settings server did not store the password for " +
                         secret.key);
    }
  }
  // Printed last, so that no setting is reported as stored when a password fails the check above.
  for (const std::string& line : shownLines) say(context, line);
}

}  // namespace varn::sorvhost
