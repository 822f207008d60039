// The command table, the check of a command's words, and the commands of
// the session and the web service.
#include "client/commands.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>

#include "client/command_handlers.h"
#include "console/table.h"
#include "data/data_files.h"
#include "data/secret.h"

namespace varn::sorvhost {
namespace {

// Argument kinds, one letter each: t text, n a name (text, not empty), i
// 32-bit integer, s seconds (a 32-bit integer above 0), l 64-bit integer, p
// pages (a 64-bit integer, 0 or more), u count, b on or off, k a setting
// (KEY=VALUE, or a secret KEY), e a setting's key (its handler refuses a
// "=" in it, so that a password given there never reaches the server), f a
// file name. The kinds also say what the completion offers
// (completion.cpp).
struct CommandInfo {
  const char* name;
  const char* sub;  // nullptr for a command without sub-commands
  // One letter for each argument position; an empty string means the command takes no arguments.
  const char* kinds;
  // May be lower than the number of kinds, which makes the last ones optional: "tu" with 1 takes
  // "wsd find PREFIX" with or without MAX.
  std::size_t minArgs;
  // A row that sets this needs at least one kind, since checkCommand() goes back to the last
  // letter of `kinds` for the extra arguments.
  bool repeatLast;  // the last kind may repeat
  // Shown in the help, and also put into the error messages of checkCommand().
  const char* usage;
  const char* summary;
  Handler run;
  unsigned traits;   // kWrites, kHelpOnly, kCommandLineOnly
  const char* flag;  // a word the command takes anywhere, or nullptr
};

// The command writes to the data folder: it is made before it runs.
constexpr unsigned kWrites = 1;
// A second row of a command, only for "help" (the first row runs it).
constexpr unsigned kHelpOnly = 2;
// The command stands alone on the command line ("serve").
constexpr unsigned kCommandLineOnly = 4;

// Declared ahead because the table below takes their addresses, while their bodies use helpers
// that in turn read the table.
void runRegister(CommandContext& context, Call& call);
void runUnregister(CommandContext& context, Call& call);
void runWsdOff(CommandContext& context, Call& call);
void runHelp(CommandContext& context, Call& call);
void runServeHere(CommandContext& context, Call& call);
// Never run: the runners stop at "quit" and "exit".
void runQuit(CommandContext&, Call&) {}

constexpr const char* kWithKeys = "--with-keys";

// The order of the rows matters. lookup() returns the first row that fits, so the help-only row of
// "set" has to stay below the one that runs, and a row without a sub-command would hide later rows
// of the same name. The help lists the commands in this order too.
const CommandInfo kCommands[] = {
    {"register", nullptr, "t", 1, false, "register NAME",
     "register a client by name (ends the current session)", runRegister, 0,
     nullptr},
    {"unregister", nullptr, "", 0, false, "unregister",
     "end the current client's session", runUnregister, 0, nullptr},
    {"get", nullptr, "e", 0, true, "get [KEY...]",
     "print KEY=VALUE lines (no KEY: all that are set); a password shows "
     "only whether it is stored",
     runGet, 0, nullptr},
    {"set", nullptr, "k", 1, true, "set KEY=VALUE...",
     "write settings; for a password key, give the password itself", runSet,
     kWrites, nullptr},
    {"set", nullptr, "k", 1, true, "set PASSWORD-KEY",
     "ask for the password on the terminal, without echo", runSet,
     kWrites | kHelpOnly, nullptr},
    {"unset", nullptr, "e", 1, true, "unset KEY...",
     "remove settings or stored passwords", runUnset, kWrites, nullptr},
    {"keys", nullptr, "", 0, false, "keys",
     "every key that can be set: its kind (plain or password), whether set",
     runKeys, 0, nullptr},
    {"export", nullptr, "f", 1, false, "export [--with-keys] FILE",
     "write the settings that are set to FILE; stored keys only with "
     "--with-keys",
     runExport, 0, kWithKeys},
    {"import", nullptr, "f", 1, false, "import [--with-keys] FILE",
     "write an exported FILE's settings: all of them, or none on a bad line",
     runImport, kWrites, kWithKeys},
    {"snmp", "alerts", "", 0, false, "snmp alerts",
     "the SNMP alert and error list", runSnmpAlerts, 0, nullptr},
    {"snmp", "channels", "", 0, false, "snmp channels",
     "how many input channels are on line", runSnmpChannels, 0, nullptr},
    {"snmp", "listen", "", 0, false, "snmp listen",
     "print each input-channel notification from now on", runSnmpListen, 0,
     nullptr},
    {"snmp", "notify", "i", 1, false, "snmp notify N",
     "make the SNMP back end notify the value N", runSnmpNotify, 0, nullptr},
    // sysContact, sysName and sysLocation are settings of the store.
    {"snmp", "set", "nt", 2, false, "snmp set NAME VALUE",
     "set an SNMP variable", runSnmpSet, kWrites, nullptr},
    {"snmp", "get", "n", 1, false, "snmp get NAME", "print an SNMP variable",
     runSnmpGet, 0, nullptr},
    {"snmp", "vars", "", 0, false, "snmp vars",
     "the SNMP variables that are set", runSnmpVars, 0, nullptr},
    {"snmp", "port", "i", 1, false, "snmp port N",
     "set the SNMP agent's UDP port", runSnmpPort, 0, nullptr},
    {"ipp", "set", "ni", 2, false, "ipp set ATTRIBUTE N",
     "set an integer IPP attribute, showing its previous value", runIppSet, 0,
     nullptr},
    {"pavlix", "text", "", 0, false, "pavlix text", "the Pavlix status text",
     runPavlixText, 0, nullptr},
    {"pavlix", "flags", "", 0, false, "pavlix flags",
     "whether both Pavlix flags are set", runPavlixFlags, 0, nullptr},
    {"pavlix", "count", "p", 1, false, "pavlix count PAGES",
     "add PAGES to the Pavlix accounting counter", runPavlixCount, 0, nullptr},
    {"wsd", "discovery", "b", 1, false, "wsd discovery on|off",
     "switch WSD-Print discovery on or off", runWsdDiscovery, 0, nullptr},
    {"wsd", "status", "", 0, false, "wsd status",
     "whether WSD-Print discovery is on", runWsdStatus, 0, nullptr},
    {"wsd", "get", "n", 1, false, "wsd get KEY",
     "print a WSD-Print metadata value", runWsdGet, 0, nullptr},
    {"wsd", "set", "nt", 2, false, "wsd set KEY VALUE",
     "set a WSD-Print metadata value", runWsdSet, 0, nullptr},
    {"wsd", "keys", "", 0, false, "wsd keys", "all WSD-Print metadata keys",
     runWsdKeys, 0, nullptr},
    {"wsd", "key", "i", 1, false, "wsd key INDEX",
     "the metadata key at INDEX of the sorted keys", runWsdKey, 0, nullptr},
    {"wsd", "find", "tu", 1, false, "wsd find PREFIX [MAX]",
     "at most MAX (default 20) metadata keys that start with PREFIX",
     runWsdFind, 0, nullptr},
    {"wsd", "interval", "s", 1, false, "wsd interval SECONDS",
     "set the metadata publishing interval", runWsdInterval, 0, nullptr},
    {"wsd-off", nullptr, "", 0, false, "wsd-off",
     "switch the WSD-Print web service off (web.xml becomes noweb.xml)",
     runWsdOff, kWrites, nullptr},
    {"serve", nullptr, "t", 0, true, "serve [SERVE-OPTION...]",
     "keep the server running behind an SNMP agent (see serve --help)",
     runServeHere, kCommandLineOnly, nullptr},
    {"demo", nullptr, "t", 0, false, "demo [web]",
     "a guided tour of all of the above, in a data folder of its own", runDemo,
     0, nullptr},
    {"help", nullptr, "", 0, false, "help", "this list", runHelp, 0, nullptr},
    {"quit", nullptr, "", 0, false, "quit",
     "end the run here: later commands do not run", runQuit, 0, nullptr},
    {"exit", nullptr, "", 0, false, "exit", "the same as quit", runQuit, 0,
     nullptr},
};

// The sub-commands of `name`, as "a, b or c".
std::string subCommands(const std::string& name) {
  std::vector<const char*> subs;
  for (const CommandInfo& info : kCommands) {
    if (name == info.name && info.sub != nullptr) subs.push_back(info.sub);
  }
  std::string text;
  for (std::size_t i = 0; i < subs.size(); ++i) {
    // The last separator differs: for "pavlix", i = 1 adds ", " and i = 2, the last of three, adds
    // " or ", which gives "text, flags or count".
    if (i > 0) text += i + 1 == subs.size() ? " or " : ", ";
    text += subs[i];
  }
  return text;
}

std::string quoted(const std::string& word) {
  return "\"" + shownWord(word) + "\"";
}

// A word where a command's name belongs is never shown when it names no
// command: a password typed at the prompt by mistake may look like any word.
constexpr const char* kWordNotShown =
    "(the word is not shown: it may be a password)";

// Finds the command for `words`; sets `error` when none fits.
const CommandInfo* lookup(const std::vector<std::string>& words,
                          std::string& error) {
  // Tells the two failures apart: a first word that names no command, and a known name whose
  // sub-command is missing or wrong. The caller must pass at least one word, as words[0] is read
  // unchecked.
  bool nameKnown = false;
  for (const CommandInfo& info : kCommands) {
    if (words[0] != info.name) continue;
    nameKnown = true;
    if (info.sub == nullptr) return &info;
    // The size is tested first because "snmp" alone has no words[1]; the loop then runs out and
    // the message lists the sub-commands.
    if (words.size() > 1 && words[1] == info.sub) return &info;
  }
  if (!nameKnown) {
    error = std::string("unknown command ") + kWordNotShown +
            "; \"help\" lists the commands";
  } else if (words.size() < 2) {
    error = words[0] + " needs one of " + subCommands(words[0]);
  } else {
    // words[0] may be shown here, since it equals a name in the table; the second word matched
    // nothing and is held back like an unknown command.
    error = "unknown " + words[0] + " command " + kWordNotShown + "; one of " +
            subCommands(words[0]);
  }
  return nullptr;
}

// Returns the error message for a word that does not fit its kind, or nothing. The numeric kinds
// use the same conversions as the handlers' xxxArg() functions, so a word accepted here converts
// there as well. Kinds without a case of their own, such as t and e, accept the word as it is.
std::optional<std::string> checkArgument(char kind, const std::string& word) {
  switch (kind) {
    case 'i':
      if (!toInt32(word)) return quoted(word) + " is not a 32-bit whole number";
      break;
    case 's': {
      const auto seconds = toInt32(word);
      // "0" and "-5" convert but are below 1; "2147483648" does not fit 32 bits, so toInt32()
      // already gives nothing.
      if (!seconds || *seconds < 1) {
        return quoted(word) + " is not a number of seconds (1 or more)";
      }
      break;
    }
    case 'l':
      if (!toInt64(word)) return quoted(word) + " is not a whole number";
      break;
    case 'p': {
      const auto pages = toInt64(word);
      if (!pages || *pages < 0) {
        return quoted(word) + " is not a number of pages (0 or more)";
      }
      break;
    }
    case 'n':
      if (word.empty()) return std::string("the name is empty");
      break;
    case 'u':
      if (!toCount(word)) return quoted(word) + " is not a count";
      break;
    case 'b':
      if (!toOnOff(word)) return "expected on or off, not " + quoted(word);
      break;
    case 'k':
      return checkSetting(word);
    case 'f':
      if (word.empty()) return std::string("the file name is empty");
      break;
    default:
      break;
  }
  return std::nullopt;
}

// The positions of the words after the name (and sub-name) that are
// arguments: all but the command's flag.
std::vector<std::size_t> argumentPositions(
    const CommandInfo& info, const std::vector<std::string>& words,
    std::size_t first, bool& flagged) {
  // Indexes rather than copies of the words, so that a word holding a password is not duplicated
  // here. For "export --with-keys a" with `first` 1 the result is {2}, and `flagged` is true.
  std::vector<std::size_t> positions;
  flagged = false;
  for (std::size_t i = first; i < words.size(); ++i) {
    // Only the first occurrence counts as the flag; a second one is kept as an ordinary argument.
    if (info.flag != nullptr && words[i] == info.flag && !flagged) {
      flagged = true;
      continue;
    }
    positions.push_back(i);
  }
  return positions;
}

// Text in a message: a name, quoted when it is empty or has blanks.
std::string shown(const std::string& name) {
  return name.empty() || name.find_first_of(" \t") != std::string::npos
             ? quoted(name)
             : name;
}

void runRegister(CommandContext& context, Call& call) {
  const std::string name = call.arg(0);
  // The result names the session that this registration ended, if there was one, so its end is
  // reported before the new client.
  if (auto ended = context.client.registerClient(name)) {
    say(context, "unregistered client " + shown(*ended));
  }
  say(context, "registered client " + shown(name));
}

void runUnregister(CommandContext& context, Call&) {
  const auto ended = context.client.unregisterClient();
  if (!ended) throw CommandError("no client is registered");
  say(context, "unregistered client " + shown(*ended));
}

// Works in three steps: noweb.xml is read before anything changes, the switch is made, then both
// files are read back and compared. Success is reported only after that comparison.
void runWsdOff(CommandContext& context, Call&) {
  const auto& dir = context.data.webInf;
  // The server deletes web.xml before it copies noweb.xml over it: with a
  // bad stand-by copy the service would be left without a descriptor.
  std::string standBy;
  bool found = false;
  // A failed read is rethrown with the assurance that nothing was switched off. That holds only
  // before the switch, so the reads after it have no such wrapper.
  try {
    found = readWholeFile(openWebInf(), "noweb.xml", standBy);
  } catch (const std::exception& e) {
    throw CommandError(std::string(e.what()) +
                       "; the web service was not switched off");
  }
  if (!found) {
    throw CommandError("there is no noweb.xml in " + dir.string() +
                       " to copy over web.xml; the web service was not "
                       "switched off");
  }
  // An empty copy is no descriptor either.
  if (standBy.empty()) {
    throw CommandError((dir / "noweb.xml").string() +
                       " is empty; the web service was not switched off");
  }
  // From here on web.xml may have changed, and the messages below no longer say that the service
  // was not switched off.
  context.switchWebServiceOff();
  std::string web;
  std::string noWeb;
  // The folder is opened anew after the switch, and this one opening serves both reads.
  const varn::file::SafeFolder webInf = openWebInf();
  if (!readWholeFile(webInf, "web.xml", web)) {
    throw CommandError("web.xml is gone from " + dir.string() +
                       ": there was no noweb.xml to copy over it");
  }
  // The comparison is with noweb.xml as it is now, not with the `standBy` text read before the
  // switch.
  if (!readWholeFile(webInf, "noweb.xml", noWeb) || web != noWeb) {
    throw CommandError("web.xml still differs from noweb.xml in " +
                       dir.string());
  }
  say(context,
      "WSD-Print web service switched off: web.xml now equals noweb.xml");
}

void runHelp(CommandContext& context, Call&) {
  context.output.text(commandHelp());
}

// Never run: checkCommand() refuses "serve" among commands.
void runServeHere(CommandContext&, Call&) {
  throw UsageError("serve stands alone on the command line");
}

// Accepts a word only if all of it is one decimal number. strtoll itself would skip leading blanks
// and take a "+", so these are refused first; a leading "-" is allowed. `value` may have been
// written even when the result is false, so callers must test the result first.
bool parseWhole(const std::string& word, long long& value) {
  if (word.empty() || word[0] == ' ' || word[0] == '\t' || word[0] == '+') {
    return false;
  }
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success: an error left by an earlier
  // call would make a good number look out of range.
  errno = 0;
  value = std::strtoll(word.c_str(), &end, 10);
  // "12x" stops at the "x" and "-" at its own start, so *end is not the terminator;
  // "9223372036854775808" is read to its end but sets errno.
  return errno == 0 && end != nullptr && *end == '\0';
}

}  // namespace

std::optional<std::int32_t> toInt32(const std::string& word) {
  long long value = 0;
  // The range is tested on the wide value, before the cast: 2147483648 is refused instead of being
  // narrowed to some other number, while -2147483648 still fits.
  if (!parseWhole(word, value) ||
      value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

std::optional<std::int64_t> toInt64(const std::string& word) {
  long long value = 0;
  if (!parseWhole(word, value)) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::optional<std::size_t> toCount(const std::string& word) {
  long long value = 0;
  // Without the sign test, "-1" would turn into a huge count in the unsigned cast.
  if (!parseWhole(word, value) || value < 0) return std::nullopt;
  return static_cast<std::size_t>(value);
}

std::optional<bool> toOnOff(const std::string& word) {
  if (word == "on") return true;
  if (word == "off") return false;
  return std::nullopt;
}

std::int32_t int32Arg(const std::string& word) {
  if (auto v = toInt32(word)) return *v;
  // Dereferencing is sound because kind i fails exactly when toInt32() gives nothing, so there is
  // a message. The letter must stay paired with its conversion, here and in the three functions
  // below.
  throw UsageError(*checkArgument('i', word));
}

std::int64_t int64Arg(const std::string& word) {
  if (auto v = toInt64(word)) return *v;
  throw UsageError(*checkArgument('l', word));
}

std::size_t countArg(const std::string& word) {
  if (auto v = toCount(word)) return *v;
  throw UsageError(*checkArgument('u', word));
}

bool onOffArg(const std::string& word) {
  if (auto v = toOnOff(word)) return *v;
  throw UsageError(*checkArgument('b', word));
}

void say(CommandContext& context, const std::string& line) {
  context.output.message(line);
}

// True only for a well-formed command: "quit now" fails checkCommand(), is therefore no quit, and
// gets its usage error when it is run.
bool isQuit(const Command& command) {
  return !command.words.empty() &&
         (command.words[0] == "quit" || command.words[0] == "exit") &&
         !checkCommand(command);
}

// Gives both words for a known sub-command, as in "snmp get", and otherwise the first word alone.
// The command must have at least one word, because lookup() reads it.
std::string commandName(const Command& command) {
  std::string error;
  const CommandInfo* info = lookup(command.words, error);
  if (info == nullptr || info->sub == nullptr) return command.words[0];
  return command.words[0] + " " + command.words[1];
}

// Checks without running or changing anything, in the order name, place, number of arguments, kind
// of each argument; the first failure is the one reported.
std::optional<std::string> checkCommand(const Command& command) {
  if (command.words.empty()) return std::string("empty command");
  std::string error;
  const CommandInfo* info = lookup(command.words, error);
  if (info == nullptr) return error;
  // This is what keeps "serve" from reaching its handler through runCommand().
  if ((info->traits & kCommandLineOnly) != 0) {
    return std::string(info->name) +
           " stands alone on the command line: sorv-host [OPTION...] " +
           info->usage;
  }
  // The index of the first word after the name: 1 for "get KEY", 2 for "snmp get NAME".
  const std::size_t first = info->sub == nullptr ? 1 : 2;
  bool flagged = false;
  const std::vector<std::size_t> positions =
      argumentPositions(*info, command.words, first, flagged);
  const std::size_t count = positions.size();
  const std::size_t kinds = std::strlen(info->kinds);
  // The flag is not in `count`. "wsd find a 5 6" has three arguments for two kinds and gets the
  // usage, while "set a=1 b=2" passes here, as its last kind repeats.
  if (count < info->minArgs || (!info->repeatLast && count > kinds)) {
    return "usage: " + std::string(info->usage);
  }
  for (std::size_t i = 0; i < count; ++i) {
    // Arguments past the last letter use that letter: with "k" and three settings, i = 0, 1 and 2
    // all read kinds[0]. With no kinds and no repeating, `count` is 0 here and the loop does not
    // run.
    const char kind = info->kinds[i < kinds ? i : kinds - 1];
    if (auto bad = checkArgument(kind, command.words[positions[i]])) {
      return std::string(info->usage) + ": " + *bad;
    }
  }
  return std::nullopt;
}

// Looks at the name alone, without the sub-command: a flag on one row of a name counts for every
// command of that name.
bool takesFlag(const std::string& name, const std::string& word) {
  for (const CommandInfo& info : kCommands) {
    if (name == info.name && info.flag != nullptr && word == info.flag) {
      return true;
    }
  }
  return false;
}

std::vector<CommandShape> commandShapes() {
  std::vector<CommandShape> shapes;
  for (const CommandInfo& info : kCommands) {
    // Leaves out the second "set" row, so that the command has a single shape.
    if ((info.traits & kHelpOnly) != 0) continue;
    shapes.push_back({info.name, info.sub, info.kinds, info.repeatLast,
                      info.flag, (info.traits & kCommandLineOnly) != 0});
  }
  return shapes;
}

// Checks the command, takes out its flag, prepares the data folder if needed, then runs the
// handler. `command` may be changed on the way, both here and by the handler, which gets its words
// by reference.
void runCommand(CommandContext& context, Command& command) {
  if (auto error = checkCommand(command)) throw UsageError(*error);
  std::string unused;
  // Cannot be null: checkCommand() has just found the same row, so the error text is not needed.
  const CommandInfo* info = lookup(command.words, unused);
  const std::size_t first = info->sub == nullptr ? 1 : 2;
  bool flagged = false;
  const std::vector<std::size_t> positions =
      argumentPositions(*info, command.words, first, flagged);
  if (flagged) {
    // The handler sees its arguments alone, in order.
    std::vector<std::string> words(command.words.begin(),
                                   command.words.begin() + first);
    // "export --with-keys a" becomes {"export", "a"}. This has to come before Call is used,
    // because Call finds argument i at words[first + i] and counts to the end of the vector.
    for (const std::size_t i : positions) {
      words.push_back(std::move(command.words[i]));
    }
    command.words = std::move(words);
  }
  Call call(command, first, flagged);
  context.output.setCommand(commandName(command));
  // Reached only once the words have passed the check, so a refused command, or one that only
  // reads, does not trigger the preparation.
  if ((info->traits & kWrites) != 0 && context.prepareWrites) {
    context.prepareWrites();
  }
  info->run(context, call);
  context.output.flush();
}

// The whole line is split before anything runs, so a bad quote runs none of it. The words of each
// command are checked only when its turn comes: a failure there stops the rest, but the commands
// before it have already run.
void runCommandLine(CommandContext& context, const std::string& line) {
  ParseResult parsed = parseScript(line, 0);
  if (parsed.error) throw UsageError(parsed.error->message);
  for (Command& command : parsed.commands) {
    try {
      runCommand(context, command);
    } catch (const UsageError& e) {
      throw UsageError(commandName(command) + ": " + e.what());
    } catch (const std::exception& e) {
      throw CommandError(commandName(command) + ": " + e.what());
    }
  }
}

std::string commandHelp() {
  std::vector<std::vector<std::string>> rows;
  // Takes every row, the help-only one included, unlike commandShapes(); this is why "set" appears
  // twice in the list.
  for (const CommandInfo& info : kCommands) {
    rows.push_back({info.usage, info.summary});
  }
  return "Commands:\n" + formatTable(rows, "  ") +
         "In a script, one command per line; \"#\" starts a comment; quote "
         "words\nwith blanks, \"like this\". Commands that need a session "
         "register the\nclient \"" +
         RemoteClient::kDefaultName + "\" when none is registered.\n";
}

}  // namespace varn::sorvhost
