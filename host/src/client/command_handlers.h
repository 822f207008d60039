// Internal to the commands: the arguments a handler sees, the conversions
// of argument words, and the handlers of each area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/commands.h"

namespace varn::sorvhost {

// The arguments of one command: its words after the name (and sub-name).
class Call {
 public:
  Call(Command& command, std::size_t first, bool flagged = false)
      : command_(command), first_(first), flagged_(flagged) {}
  std::size_t count() const { return command_.words.size() - first_; }
  std::string& arg(std::size_t i) { return command_.words[first_ + i]; }
  // Whether the command's flag ("--with-keys") was given.
  bool flagged() const { return flagged_; }

 private:
  Command& command_;
  std::size_t first_;
  bool flagged_;
};

using Handler = void (*)(CommandContext&, Call&);

// Conversions of argument words; nothing when the word does not fit.
std::optional<std::int32_t> toInt32(const std::string& word);
std::optional<std::int64_t> toInt64(const std::string& word);
std::optional<std::size_t> toCount(const std::string& word);
std::optional<bool> toOnOff(const std::string& word);
// The same, for a word that checkCommand() already accepted.
std::int32_t int32Arg(const std::string& word);
std::int64_t int64Arg(const std::string& word);
std::size_t countArg(const std::string& word);
bool onOffArg(const std::string& word);

// Writes one line for people: a message (see Output).
void say(CommandContext& context, const std::string& line);

// The settings commands (settings_commands.cpp).
void runGet(CommandContext& context, Call& call);
void runSet(CommandContext& context, Call& call);
void runUnset(CommandContext& context, Call& call);
void runKeys(CommandContext& context, Call& call);
// The check of one argument of "set"; an error message or nothing.
std::optional<std::string> checkSetting(const std::string& word);
// Why a key was not read or written when the server refused it with
// `event`: the event, and where the keys that can be set are listed.
std::string refusedKey(const std::string& event);
// The keys that remote management serves (the catalogue's "rem" keys),
// sorted.
std::vector<std::string> servedKeys();
// The value of `key` as the server reads it, in a call of its own (for a
// password key its stored key: the caller wipes it).
std::string readSetting(CommandContext& context, const std::string& key);

// What a key held before a command changed it: whether it was set, and for
// a plain key its value (a password's key is never kept).
struct Previous {
  bool set = false;
  std::string value;
};
Previous previousOf(CommandContext& context, const std::string& key);
// The record of a change of `key`: key, kind, set (now), was_set, and for a
// plain key value (now) and previous.
Record changeRecord(const std::string& key, bool set, const Previous& previous,
                    const std::string& value);

// Export and import (settings_file_commands.cpp).
void runExport(CommandContext& context, Call& call);
void runImport(CommandContext& context, Call& call);

// The protocol commands (protocol_commands.cpp).
void runSnmpAlerts(CommandContext& context, Call& call);
void runSnmpChannels(CommandContext& context, Call& call);
void runSnmpListen(CommandContext& context, Call& call);
void runSnmpNotify(CommandContext& context, Call& call);
void runSnmpSet(CommandContext& context, Call& call);
void runSnmpGet(CommandContext& context, Call& call);
void runSnmpVars(CommandContext& context, Call& call);
void runSnmpPort(CommandContext& context, Call& call);
void runIppSet(CommandContext& context, Call& call);
void runPavlixText(CommandContext& context, Call& call);
void runPavlixFlags(CommandContext& context, Call& call);
void runPavlixCount(CommandContext& context, Call& call);
void runWsdDiscovery(CommandContext& context, Call& call);
void runWsdStatus(CommandContext& context, Call& call);
void runWsdGet(CommandContext& context, Call& call);
void runWsdSet(CommandContext& context, Call& call);
void runWsdKeys(CommandContext& context, Call& call);
void runWsdKey(CommandContext& context, Call& call);
void runWsdFind(CommandContext& context, Call& call);
void runWsdInterval(CommandContext& context, Call& call);

// The tour (demo.cpp).
void runDemo(CommandContext& context, Call& call);

}  // namespace varn::sorvhost
