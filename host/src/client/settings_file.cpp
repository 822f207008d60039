// Writing and reading the settings file; see settings_file.h.
#include "client/settings_file.h"

#include <set>

#include "console/output.h"

namespace varn::sorvhost {

// Turns settings entries into the text of a settings file and reads such text back. The writer
// puts out this header and then one line an entry; the reader goes through the lines once and
// stops at the first bad one. Both sides share the header and the "key:" prefix, so a change to
// either makes files written before it unreadable. A plain value is escaped on the way out and
// unescaped on the way in, while a stored key follows its prefix as it is.
const char* const kSettingsFileHeader = "# sorv-host settings, format 1";

namespace {

constexpr std::string_view kKeyPrefix = "key:";

bool isStoredKey(std::string_view text) {
  if (text.size() != 32) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string settingsFileText(const std::vector<SettingsEntry>& entries) {
  std::string text = std::string(kSettingsFileHeader) +
                     "\n# KEY=VALUE, one a line; in a value \\\\, \\t, \\n, "
                     "\\r and \\xHH stand for a backslash and control "
                     "characters.\n# A password key's line holds its stored "
                     "key (key:32 hex digits), never a password.\n";
  for (const SettingsEntry& entry : entries) {
    // The key goes out unescaped, so it must hold no "=" or line break, nor start with "#", to be
    // read back as it was.
    text += entry.key + "=";
    text += entry.secret ? std::string(kKeyPrefix) + entry.value
                         : tsvField(entry.value);
    text += '\n';
  }
  return text;
}

SettingsFileResult parseSettingsFile(
    std::string_view text,
    const std::function<bool(const std::string&)>& served,
    const std::function<bool(const std::string&)>& secret, bool withKeys) {
  SettingsFileResult result;
  const auto refuse = [&](int line, std::string message) {
    result.entries.clear();
    result.error = SettingsFileError{line, std::move(message)};
    return result;
  };
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, 3) == kByteOrderMark) text.remove_prefix(3);
  std::set<std::string> seen;
  int lineNo = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (lineNo == 1) {
      if (line != kSettingsFileHeader) {
        return refuse(1, std::string("not a settings file of export: its "
                                     "first line is not \"") +
                             kSettingsFileHeader + "\"");
      }
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      return refuse(lineNo, "expected KEY=VALUE");
    }
    SettingsEntry entry;
    entry.key = std::string(line.substr(0, eq));
    const std::string_view value = line.substr(eq + 1);
    if (!served(entry.key)) {
      return refuse(
          lineNo,
          entry.key + " is not a key that can be set (\"keys\" lists them)");
    }
    if (!seen.insert(entry.key).second) {
      return refuse(lineNo, entry.key + " stands twice in the file");
    }
    entry.secret = secret(entry.key);
    if (entry.secret) {
      if (value.substr(0, kKeyPrefix.size()) != kKeyPrefix ||
          !isStoredKey(value.substr(kKeyPrefix.size()))) {
        return refuse(lineNo, entry.key +
                                  ": a password key's line holds its stored "
                                  "key (key: and 32 lower-case hex digits), "
                                  "never a password");
      }
      if (!withKeys) {
        return refuse(lineNo, entry.key +
                                  ": the file holds stored password keys; "
                                  "import them with --with-keys");
      }
      entry.value = std::string(value.substr(kKeyPrefix.size()));
    } else {
      std::optional<std::string> plain = tsvUnescaped(std::string(value));
      if (!plain) {
        return refuse(lineNo, entry.key +
                                  ": the value holds a backslash that starts "
                                  "no escape (\\\\, \\t, \\n, \\r, \\xHH) or "
                                  "a control character");
      }
      entry.value = std::move(*plain);
    }
    result.entries.push_back(std::move(entry));
  }
  if (lineNo == 0) return refuse(1, "the file is empty");
  return result;
}

}  // namespace varn::sorvhost
