// The file of "export" and "import": a header line, then one setting a
// line as KEY=VALUE, the value escaped as a tsv field (\\, \t, \n, \r,
// \xHH), so that any value is one line. A password key's line holds its
// stored key, "KEY=key:" and 32 lower-case hex digits, never a password.
// Blank lines and lines that start with "#" are skipped. Pure text in and
// out, so that it can be tested alone; the caller wipes the stored keys.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::sorvhost {

// The first line of every such file.
extern const char* const kSettingsFileHeader;

struct SettingsEntry {
  std::string key;
  std::string value;  // a plain value, or a password key's stored key
  bool secret = false;
};

// The file's text for `entries`, in their order.
std::string settingsFileText(const std::vector<SettingsEntry>& entries);

struct SettingsFileError {
  int line = 0;
  std::string message;  // never holds a value of a password key
};

struct SettingsFileResult {
  std::vector<SettingsEntry> entries;      // empty when `error` is set
  std::optional<SettingsFileError> error;  // the first bad line
};

// Reads and checks the whole file. `served` tells the keys that can be
// set, `secret` the password keys; a line for another key, a key twice, a
// bad escape, a password key's line without its stored key, and a stored
// key when `withKeys` is false are errors. A UTF-8 byte order mark and
// Windows line ends are fine.
SettingsFileResult parseSettingsFile(
    std::string_view text,
    const std::function<bool(const std::string&)>& served,
    const std::function<bool(const std::string&)>& secret, bool withKeys);

}  // namespace varn::sorvhost
