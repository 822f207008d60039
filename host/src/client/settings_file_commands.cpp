// "export" and "import": the settings of one printer taken to another, as
// the file of settings_file.h. The file never holds a password; the stored
// password keys go in only with --with-keys, and the file is its owner's
// alone. Importing checks the whole file before it writes anything, and
// puts back what it wrote when a write fails, so that it writes all of the
// file or nothing.
//
// Plain settings go through the settings server. A stored key cannot: the
// server takes a password and derives the key, so import writes the key to
// the store itself, as the host that owns the store may, and reads it back
// through the server.
//
// The file "-" is standard output for export and standard input for
// import, so that a printer's settings go through a pipe (over ssh) and
// are never left in a file on the way.
#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "client/command_handlers.h"
#include "client/server_events.h"
#include "client/settings_file.h"
#include "console/terminal.h"
#include "data/secret.h"
#include "data/setting_limits.h"
#include "varn/private_file.h"
#include "varn/regular_file.h"
#include "velk/velk.h"

namespace varn::sorvhost {

namespace sorvi = iface::sorvi;

namespace {

// The largest settings file import reads.
constexpr std::size_t kMaxSettingsFileBytes = 1u << 20;

// The file name that stands for standard input or output.
constexpr const char* kStandardStream = "-";

// Wipes the values of `entries` (stored keys among them) when it goes.
struct WipedEntries {
  std::vector<SettingsEntry> entries;
  WipedEntries() = default;
  WipedEntries(const WipedEntries&) = delete;
  WipedEntries& operator=(const WipedEntries&) = delete;
  ~WipedEntries() {
    for (SettingsEntry& entry : entries) wipe(entry.value);
  }
};

std::string plural(std::size_t count, const std::string& one,
                   const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Writes one setting; an error message, or empty when the server holds the
// value now.
std::string writeSetting(CommandContext& context, const SettingsEntry& entry) {
  try {
    if (entry.secret) {
      velk::writeSecret(entry.key, entry.value);
    } else {
      sorvi::SettingItem item;
      item.setKey(entry.key);
      item.setValue(entry.value);
      const std::size_t mark = serverEventCount();
      context.client.settings().setSetting({item});
      if (const auto event = eventNaming(serverEventsSince(mark), entry.key)) {
        return refusedKey(*event);
      }
    }
  } catch (const std::exception& e) {
    return e.what();
  }
  std::string now = readSetting(context, entry.key);
  const bool held = now == entry.value;
  wipe(now);
  return held ? std::string() : "the server did not keep it";
}

}  // namespace

void runExport(CommandContext& context, Call& call) {
  const std::string file = call.arg(0);
  const bool withKeys = call.flagged();
  WipedEntries kept;
  std::size_t keysLeftOut = 0;
  std::vector<sorvi::SettingItem> items =
      context.client.settings().getSetting(servedKeys());
  for (sorvi::SettingItem& item : items) {
    std::string value = item.getValue();
    item.setValue(std::string());
    if (value.empty()) continue;
    const bool secret = isSecretKey(item.getKey());
    if (secret && !withKeys) {
      ++keysLeftOut;
      wipe(value);
      continue;
    }
    kept.entries.push_back({item.getKey(), std::move(value), secret});
  }
  const bool toOutput = file == kStandardStream;
  const std::size_t keys = static_cast<std::size_t>(
      std::count_if(kept.entries.begin(), kept.entries.end(),
                    [](const SettingsEntry& entry) { return entry.secret; }));
  // A terminal would show the keys to whoever looks, and keep them in its
  // scroll-back.
  if (toOutput && keys > 0 && stdoutIsTerminal()) {
    throw CommandError(
        "export --with-keys - does not write stored keys to a terminal: "
        "redirect or pipe standard output; nothing was exported");
  }
  std::string text = settingsFileText(kept.entries);
  if (toOutput) {
    std::string error;
    const bool written = writeStandardOutput(text, error);
    wipe(text);
    if (!written) {
      throw CommandError("cannot write standard output: " + error +
                         "; nothing was exported");
    }
  } else {
    try {
      varn::file::replacePrivateFile(file, text);
    } catch (const std::exception& e) {
      wipe(text);
      throw CommandError(std::string(e.what()) + "; nothing was exported");
    }
    wipe(text);
  }
  const std::size_t plain = kept.entries.size() - keys;
  std::string line = "exported " + plural(plain, "setting", "settings");
  if (withKeys) line += " and " + plural(keys, "stored key", "stored keys");
  line += " to " + (toOutput ? std::string("standard output") : file);
  if (keysLeftOut > 0) {
    line += " (" + plural(keysLeftOut, "stored key", "stored keys") +
            " left out: export --with-keys takes them)";
  }
  // Standard output holds the file alone.
  if (toOutput) {
    context.output.aside(line);
    return;
  }
  context.output.report(
      {{"file", file},
       {"settings", static_cast<std::int64_t>(plain)},
       {"keys", static_cast<std::int64_t>(keys)},
       {"keys_left_out", static_cast<std::int64_t>(keysLeftOut)}},
      line);
}

void runImport(CommandContext& context, Call& call) {
  const bool fromInput = call.arg(0) == kStandardStream;
  // The name in messages, and as the file of a bad line's "FILE:LINE".
  const std::string file = fromInput ? "standard input" : call.arg(0);
  Secret text;
  if (fromInput) {
    if (!context.standardInputFree) {
      throw CommandError(
          "import - reads the settings from standard input, which holds the "
          "commands here; give the file's name, or run import - as the "
          "command line's command; nothing was imported");
    }
    std::string error;
    if (!readAllSecret(0, text, error, kMaxSettingsFileBytes + 1)) {
      throw CommandError("cannot read standard input: " + error +
                         "; nothing was imported");
    }
    if (text.text().size() > kMaxSettingsFileBytes) {
      throw CommandError("standard input holds more than " +
                         std::to_string(kMaxSettingsFileBytes) +
                         " bytes; nothing was imported");
    }
  } else {
    try {
      if (!varn::file::readRegularFile(file, kMaxSettingsFileBytes,
                                       text.text())) {
        throw CommandError("there is no file " + file +
                           "; nothing was imported");
      }
    } catch (const CommandError&) {
      throw;
    } catch (const std::exception& e) {
      throw CommandError(std::string(e.what()) + "; nothing was imported");
    }
  }
  const std::vector<std::string> served = servedKeys();
  WipedEntries parsed;
  {
    SettingsFileResult result = parseSettingsFile(
        text.text(),
        [&](const std::string& key) {
          return std::binary_search(served.begin(), served.end(), key);
        },
        [](const std::string& key) { return isSecretKey(key); },
        call.flagged());
    if (result.error) {
      throw CommandError(file + ":" + std::to_string(result.error->line) +
                         ": " + result.error->message +
                         "; nothing was imported");
    }
    parsed.entries = std::move(result.entries);
  }
  for (const SettingsEntry& entry : parsed.entries) {
    if (entry.secret) continue;
    const std::string refusal = settingLimitRefusal(entry.key, entry.value);
    if (!refusal.empty()) {
      throw CommandError(file + ": " + refusal + "; nothing was imported");
    }
  }

  // What each key holds now, to report it and to put it back.
  WipedEntries before;
  std::vector<Previous> previous;
  for (const SettingsEntry& entry : parsed.entries) {
    previous.push_back(previousOf(context, entry.key));
    before.entries.push_back(
        {entry.key, readSetting(context, entry.key), entry.secret});
  }
  for (std::size_t i = 0; i < parsed.entries.size(); ++i) {
    const std::string error = writeSetting(context, parsed.entries[i]);
    if (error.empty()) continue;
    // Back as it was, the failed key too.
    std::string notRestored;
    for (std::size_t j = 0; j <= i; ++j) {
      if (!writeSetting(context, before.entries[j]).empty()) {
        notRestored += " " + before.entries[j].key;
      }
    }
    throw CommandError(
        parsed.entries[i].key + " was not imported: " + error +
        (notRestored.empty()
             ? "; nothing was imported (what was written is back as it was)"
             : "; these keys could not be put back:" + notRestored));
  }
  for (std::size_t i = 0; i < parsed.entries.size(); ++i) {
    const SettingsEntry& entry = parsed.entries[i];
    context.output.report(
        changeRecord(entry.key, !entry.value.empty(), previous[i],
                     entry.secret ? std::string() : entry.value),
        entry.key + "=" + (entry.secret ? "(stored)" : entry.value));
  }
  say(context, "imported " +
                   plural(parsed.entries.size(), "setting", "settings") +
                   " from " + file);
}

}  // namespace varn::sorvhost
