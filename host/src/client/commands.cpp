// The command table, the check of a command's words, and the commands of
// the session and the web service.
#include "client/commands.h"

#include <cctype>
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
  // Matched exactly against a command's first word. Rows may share a name: the sub-commands of
  // "snmp" do, and so do the two rows of "set".
  const char* name;
  const char* sub;  // nullptr for a command without sub-commands
  // The letter at position i checks argument i, and the length of the string is the largest number
  // of arguments unless repeatLast is set. It is empty for a command that takes none.
  const char* kinds;
  // Letters of kinds beyond this number stand for optional arguments: "wsd find" has kinds "tu"
  // and a minimum of 1, so MAX may be left out.
  std::size_t minArgs;
  // It lifts the upper bound on the number of arguments. A row that sets it needs at least one
  // letter in kinds, because checkCommand() reads the last letter for the extra arguments.
  bool repeatLast;  // the last kind may repeat
  // Also put in front of what checkArgument() says, so that a refused argument is reported
  // together with the form that was expected.
  const char* usage;
  const char* summary;
  // runCommand() calls it without a test, so no row may leave it null; a row that is never run
  // still names a function.
  Handler run;
  unsigned traits;   // kWrites, kHelpOnly, kCommandLineOnly
  // Flags are matched before arguments are counted, so the flag has no letter in kinds and no part
  // in minArgs.
  const char* flag;  // a word the command takes anywhere, or nullptr
  // For "help COMMAND": one line per argument, "NAME  what it is" (or
  // "none"), and one example line.
  const char* arguments;
  // rowHelp() puts "sorv-host " in front unless the text begins with it already, as the piped
  // example of export does.
  const char* example;
};

// The command writes to the data folder: it is made before it runs.
constexpr unsigned kWrites = 1;
// A second row of a command, only for "help" (the first row runs it).
constexpr unsigned kHelpOnly = 2;
// The command stands alone on the command line ("serve").
constexpr unsigned kCommandLineOnly = 4;

// Declared ahead because the table below needs their addresses, while some of the definitions read
// the table themselves, as runHelp() does through commandUsage().
void runRegister(CommandContext& context, Call& call);
void runUnregister(CommandContext& context, Call& call);
void runWsdOff(CommandContext& context, Call& call);
void runWsdOn(CommandContext& context, Call& call);
void runHelp(CommandContext& context, Call& call);
void runServeHere(CommandContext& context, Call& call);
// Never run: the runners stop at "quit" and "exit".
void runQuit(CommandContext&, Call&) {}

// The export and import rows share this one spelling, which argumentPositions() and takesFlag()
// compare whole; "--with-keys=yes" would not match.
constexpr const char* kWithKeys = "--with-keys";

// The widest usage that the list of commands puts beside its summary.
constexpr std::size_t kUsageColumns = 24;

// The order matters: lookup() returns the first row that fits, so a kHelpOnly row must come after
// the row that runs the command, and the list of commands is printed in this order. A row without
// a sub-command matches on its name alone and would hide any later row of that name that has one.
const CommandInfo kCommands[] = {
    {"register", nullptr, "t", 1, false, "register NAME",
     "register a client by name (ends the current session)", runRegister, 0,
     nullptr, "NAME  the client's name (any text)", "register alice"},
    {"unregister", nullptr, "", 0, false, "unregister",
     "end the current client's session", runUnregister, 0, nullptr, "none",
     "unregister"},
    {"get", nullptr, "e", 0, true, "get [KEY...]",
     "print KEY=VALUE lines (no KEY: all that are set); a password shows "
     "only whether it is stored",
     runGet, 0, nullptr,
     "KEY  a setting's key (\"keys\" lists them); none: every one that is set",
     "get ATTR_SNMP_SYS_NAME"},
    {"set", nullptr, "k", 1, true, "set KEY=VALUE...",
     "write settings; for a password key, give the password itself", runSet,
     kWrites, nullptr,
     "KEY=VALUE  a setting's key and its new value; for a password key, the "
     "password itself",
     "set ATTR_SNMP_SYS_LOCATION=\"Hall 2\""},
    {"set", nullptr, "k", 1, true, "set PASSWORD-KEY",
     "ask for the password on the terminal, without echo", runSet,
     kWrites | kHelpOnly, nullptr,
     "PASSWORD-KEY  a password key (\"keys\" marks them); the terminal asks "
     "twice, without echo; Ctrl-C cancels",
     "set ATTR_SNMP_ADMIN_PASSWORD"},
    {"unset", nullptr, "e", 1, true, "unset KEY...",
     "remove settings or stored passwords", runUnset, kWrites, nullptr,
     "KEY  a setting's key, or a password key whose stored key goes",
     "unset ATTR_SNMP_SYS_LOCATION"},
    {"keys", nullptr, "", 0, false, "keys",
     "every key that can be set: its kind (plain or password), whether set",
     runKeys, 0, nullptr, "none", "keys"},
    {"export", nullptr, "f", 1, false, "export [--with-keys] FILE|-",
     "write the settings that are set to FILE (-: standard output); stored "
     "keys only with --with-keys",
     runExport, 0, kWithKeys,
     "FILE  the file to write (made for its owner alone); - writes standard "
     "output\n--with-keys  also the stored password keys (never to a terminal)",
     "sorv-host export - | ssh printer2 sorv-host import -"},
    {"import", nullptr, "f", 1, false, "import [--with-keys] FILE|-",
     "write an exported FILE's settings (-: standard input): all of them, or "
     "none on a bad line",
     runImport, kWrites, kWithKeys,
     "FILE  a file that export wrote; - reads standard input (only when the "
     "commands come from the command line or a script file)\n--with-keys  also "
     "its stored password keys",
     "import settings.txt"},
    {"snmp", "alerts", "", 0, false, "snmp alerts",
     "the SNMP alert and error list", runSnmpAlerts, 0, nullptr, "none",
     "snmp alerts"},
    {"snmp", "channels", "", 0, false, "snmp channels",
     "how many input channels are on line", runSnmpChannels, 0, nullptr, "none",
     "snmp channels"},
    {"snmp", "listen", "", 0, false, "snmp listen",
     "print each input-channel notification from now on", runSnmpListen, 0,
     nullptr, "none; it prints until Ctrl-C", "snmp listen"},
    {"snmp", "notify", "i", 1, false, "snmp notify N",
     "make the SNMP back end notify the value N", runSnmpNotify, 0, nullptr,
     "N  the value to notify (a 32-bit whole number)", "snmp notify 3"},
    // sysContact, sysName and sysLocation are settings of the store.
    {"snmp", "set", "nt", 2, false, "snmp set NAME VALUE",
     "set an SNMP variable", runSnmpSet, kWrites, nullptr,
     "NAME  the variable (sysContact, sysName and sysLocation are settings of "
     "the store)\nVALUE  its new text",
     "snmp set sysContact \"Front desk\""},
    {"snmp", "get", "n", 1, false, "snmp get NAME", "print an SNMP variable",
     runSnmpGet, 0, nullptr, "NAME  the variable", "snmp get sysContact"},
    {"snmp", "vars", "", 0, false, "snmp vars",
     "the SNMP variables that are set", runSnmpVars, 0, nullptr, "none",
     "snmp vars"},
    {"snmp", "port", "i", 1, false, "snmp port N",
     "set the SNMP agent's UDP port", runSnmpPort, 0, nullptr,
     "N  the UDP port (a 32-bit whole number)", "snmp port 1161"},
    {"ipp", "set", "ni", 2, false, "ipp set ATTRIBUTE N",
     "set an integer IPP attribute, showing its previous value", runIppSet, 0,
     nullptr,
     "ATTRIBUTE  the attribute's name\nN  its new value (a 32-bit whole "
     "number)",
     "ipp set copies 2"},
    {"pavlix", "text", "", 0, false, "pavlix text", "the Pavlix status text",
     runPavlixText, 0, nullptr, "none", "pavlix text"},
    {"pavlix", "flags", "", 0, false, "pavlix flags",
     "whether both Pavlix flags are set", runPavlixFlags, 0, nullptr, "none",
     "pavlix flags"},
    {"pavlix", "count", "p", 1, false, "pavlix count PAGES",
     "add PAGES to the Pavlix accounting counter", runPavlixCount, 0, nullptr,
     "PAGES  the pages to add (0 or more)", "pavlix count 12"},
    {"wsd", "discovery", "b", 1, false, "wsd discovery on|off",
     "switch WSD-Print discovery on or off", runWsdDiscovery, 0, nullptr,
     "on|off  whether discovery is on", "wsd discovery off"},
    {"wsd", "status", "", 0, false, "wsd status",
     "whether WSD-Print discovery is on", runWsdStatus, 0, nullptr, "none",
     "wsd status"},
    {"wsd", "get", "n", 1, false, "wsd get KEY",
     "print a WSD-Print metadata value", runWsdGet, 0, nullptr,
     "KEY  a metadata key (\"wsd keys\" lists them)", "wsd get friendlyName"},
    {"wsd", "set", "nt", 2, false, "wsd set KEY VALUE",
     "set a WSD-Print metadata value", runWsdSet, 0, nullptr,
     "KEY  a metadata key\nVALUE  its new text",
     "wsd set friendlyName \"Hall printer\""},
    {"wsd", "keys", "", 0, false, "wsd keys", "all WSD-Print metadata keys",
     runWsdKeys, 0, nullptr, "none", "wsd keys"},
    {"wsd", "key", "i", 1, false, "wsd key INDEX",
     "the metadata key at INDEX of the sorted keys", runWsdKey, 0, nullptr,
     "INDEX  the position in the sorted keys, from 0", "wsd key 0"},
    {"wsd", "find", "tu", 1, false, "wsd find PREFIX [MAX]",
     "at most MAX (default 20) metadata keys that start with PREFIX",
     runWsdFind, 0, nullptr,
     "PREFIX  the keys' start\nMAX  how many at most (default 20)",
     "wsd find model 5"},
    {"wsd", "interval", "s", 1, false, "wsd interval SECONDS",
     "set the metadata publishing interval", runWsdInterval, 0, nullptr,
     "SECONDS  the interval (1 or more)", "wsd interval 30"},
    {"wsd-off", nullptr, "", 0, false, "wsd-off",
     "switch the WSD-Print web service off (web.xml becomes noweb.xml)",
     runWsdOff, kWrites, nullptr, "none", "wsd-off"},
    {"wsd-on", nullptr, "", 0, false, "wsd-on",
     "switch the WSD-Print web service back on (web.xml as the host seeds "
     "it)",
     runWsdOn, kWrites, nullptr, "none", "wsd-on"},
    {"serve", nullptr, "t", 0, true, "serve [SERVE-OPTION...]",
     "keep the server running behind its SNMP agent, IPP server and "
     "WSD-Print responder (see serve --help)",
     runServeHere, kCommandLineOnly, nullptr,
     "SERVE-OPTION  see sorv-host serve --help",
     "sorv-host serve --ipp-port 0"},
    {"demo", nullptr, "t", 0, false, "demo [web]",
     "a guided tour of all of the above, in a data folder of its own", runDemo,
     0, nullptr,
     "web  also switch the WSD-Print web service off in the tour's folder",
     "demo"},
    {"help", nullptr, "tt", 0, false, "help [COMMAND [SUB-COMMAND]]",
     "this list, or a command's usage, arguments and an example", runHelp, 0,
     nullptr,
     "COMMAND  a command's name (SUB-COMMAND: one of its sub-commands); none: "
     "the list of commands",
     "help snmp set"},
    {"quit", nullptr, "", 0, false, "quit",
     "end the run here: later commands do not run", runQuit, 0, nullptr, "none",
     "quit"},
    {"exit", nullptr, "", 0, false, "exit", "the same as quit", runQuit, 0,
     nullptr, "none", "exit"},
};

// The sub-commands of `name`, as "a, b or c".
std::string subCommands(const std::string& name) {
  // Collected before any text is made, because the separator depends on which entry is the last:
  // the rows of "pavlix" give "text, flags or count", and the single row of "ipp" gives "set".
  std::vector<const char*> subs;
  for (const CommandInfo& info : kCommands) {
    if (name == info.name && info.sub != nullptr) subs.push_back(info.sub);
  }
  std::string text;
  for (std::size_t i = 0; i < subs.size(); ++i) {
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
  // sub-command is absent or wrong. The caller must pass at least one word, since words[0] is read
  // without a test.
  bool nameKnown = false;
  for (const CommandInfo& info : kCommands) {
    if (words[0] != info.name) continue;
    nameKnown = true;
    // Nothing after the name is looked at here; the words that follow are arguments, and
    // checkCommand() judges them.
    if (info.sub == nullptr) return &info;
    if (words.size() > 1 && words[1] == info.sub) return &info;
  }
  if (!nameKnown) {
    error = std::string("unknown command ") + kWordNotShown +
            "; \"help\" lists the commands";
  } else if (words.size() < 2) {
    // The first word may be shown in this message and the next, because it has matched a name in
    // the table. The second word has matched nothing, so the message below withholds it.
    error = words[0] + " needs one of " + subCommands(words[0]);
  } else {
    error = "unknown " + words[0] + " command " + kWordNotShown + "; one of " +
            subCommands(words[0]);
  }
  return nullptr;
}

// Returns the reason for a refusal, or nothing when the word fits. The kinds "t" and "e" reach the
// default branch and accept any word here; for "e" the handler does the refusing. The callers add
// the usage or the command's name.
std::optional<std::string> checkArgument(char kind, const std::string& word) {
  switch (kind) {
    case 'i':
      if (!toInt32(word)) return quoted(word) + " is not a 32-bit whole number";
      break;
    case 's': {
      const auto seconds = toInt32(word);
      // The conversion is tested first, so the value is read only when there is one: "abc" fails
      // on the first half, "0" and "-5" on the second.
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
  // Positions rather than copies: the check of a command leaves its words where they are and makes
  // no second copy of one that may hold a password.
  std::vector<std::size_t> positions;
  flagged = false;
  for (std::size_t i = first; i < words.size(); ++i) {
    // Only the first occurrence is the flag. In "export --with-keys --with-keys" the word at
    // position 1 sets flagged and position 2 is returned as the argument, so a file of that very
    // name can still be given.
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
  // A session that was open ends with the new registration; its name comes back and is reported
  // first, in the order in which things happened.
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

void runWsdOff(CommandContext& context, Call&) {
  const auto& dir = context.data.webInf;
  // The server deletes web.xml before it copies noweb.xml over it: with a
  // bad stand-by copy the service would be left without a descriptor.
  std::string standBy;
  bool found = false;
  try {
    // A missing file makes this false and gets its own message below, while an exception is given
    // the added assurance that nothing was switched. Both are settled before the server is asked
    // to touch web.xml.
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
  // The call hands back no result that is used here, so the outcome is taken from the folder: both
  // files are read again, and success is announced only when web.xml exists and has the same bytes
  // as noweb.xml.
  context.switchWebServiceOff();
  std::string web;
  std::string noWeb;
  const varn::file::SafeFolder webInf = openWebInf();
  if (!readWholeFile(webInf, "web.xml", web)) {
    throw CommandError("web.xml is gone from " + dir.string() +
                       ": there was no noweb.xml to copy over it");
  }
  // A noweb.xml that has gone in the meantime counts as a difference too, since there is then
  // nothing to compare with.
  if (!readWholeFile(webInf, "noweb.xml", noWeb) || web != noWeb) {
    throw CommandError("web.xml still differs from noweb.xml in " +
                       dir.string());
  }
  say(context,
      "WSD-Print web service switched off: web.xml now equals noweb.xml");
}

// Three cases: web.xml already equal to kWebXml is reported and left alone; web.xml missing, or
// equal to a noweb.xml that is not empty, is replaced; any other content is refused with an error.
// Running the command twice therefore writes at most once.
void runWsdOn(CommandContext& context, Call&) {
  const auto& dir = context.data.webInf;
  std::string web;
  std::string noWeb;
  bool found = false;
  try {
    // The folder is opened once, and both the reads and the replacement go through this one
    // handle, so the file judged and the file written belong to the same open folder.
    const varn::file::SafeFolder webInf = openWebInf();
    found = readWholeFile(webInf, "web.xml", web);
    if (found && web == kWebXml) {
      say(context,
          "the WSD-Print web service is on already: web.xml is as the host "
          "seeds it");
      return;
    }
    // Only the stand-by copy that wsd-off put there is replaced: any other
    // descriptor is someone's own, and stays.
    const bool standBy = !found || (readWholeFile(webInf, "noweb.xml", noWeb) &&
                                    !noWeb.empty() && web == noWeb);
    // An empty web.xml lands here even if noweb.xml is empty as well: two empty files are equal,
    // but the stand-by copy has to have content to count as one.
    if (!standBy) {
      throw CommandError(
          (dir / "web.xml").string() +
          " is neither the host's own nor a copy of noweb.xml; it was left "
          "as it is (remove it, and wsd-on writes the host's own)");
    }
    webInf.replaceFile("web.xml", kWebXml);
  } catch (const CommandError&) {
    // Passed on unchanged: the refusal above already says that the file was left as it is, and the
    // general ending added below is meant for failures to read or write.
    throw;
  } catch (const std::exception& e) {
    throw CommandError(std::string(e.what()) +
                       "; the web service was not switched on");
  }
  say(context,
      "WSD-Print web service switched on: web.xml is as the host seeds it");
}

// The rows of the table that `words` names: {NAME}, every row of the name;
// {NAME, SUB}, that sub-command's row; none when they name no command.
std::vector<const CommandInfo*> helpRows(
    const std::vector<std::string>& words) {
  // An empty result doubles as "no such command" for isHelpRequest() and commandUsage(). {"set"}
  // gives two rows, {"snmp"} a row for each of its sub-commands, {"snmp", "set"} one, and {"get",
  // "KEY"} none, because "get" has no sub-commands.
  std::vector<const CommandInfo*> rows;
  if (words.empty() || words.size() > 2) return rows;
  for (const CommandInfo& info : kCommands) {
    if (words[0] != info.name) continue;
    if (words.size() == 2 && (info.sub == nullptr || words[1] != info.sub)) {
      continue;
    }
    rows.push_back(&info);
  }
  return rows;
}

// One row's help: its usage, what it does, its arguments and an example.
std::string rowHelp(const CommandInfo& info) {
  std::string text = std::string("Usage: ") + info.usage + "\n";
  std::string summary = info.summary;
  // The table keeps summaries in lower case and without a full stop, as the list of commands shows
  // them; here they become a sentence. The cast to unsigned char is needed because toupper() is
  // undefined for negative char values.
  summary[0] =
      static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  text += wrapText(summary + ".", "  ");
  std::vector<std::pair<std::string, std::string>> arguments;
  std::string none;
  const std::string all = info.arguments;
  // Takes the text apart at line ends. The last piece sets `end` to the size, which moves `at` to
  // size + 1 and ends the loop.
  for (std::size_t at = 0; at <= all.size();) {
    std::size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(at, end - at);
    // The first pair of blanks separates the name from its description, so a description in the
    // table must keep that double blank. A line without one, such as "none; it prints until
    // Ctrl-C", is text for a command without arguments and is printed after "Arguments: " only
    // when no line had a pair.
    const std::size_t gap = line.find("  ");
    if (gap == std::string::npos) {
      none = line;
    } else {
      arguments.emplace_back(line.substr(0, gap), line.substr(gap + 2));
    }
    at = end + 1;
  }
  if (arguments.empty()) {
    text += wrapText("Arguments: " + none, "");
  } else {
    text += "Arguments:\n" + formatDefinitions(arguments, "  ", 14);
  }
  const std::string example = info.example;
  const std::string program = "sorv-host ";
  // The examples become whole shell lines: "keys" is shown as "sorv-host keys", while "sorv-host
  // export - | ssh printer2 sorv-host import -" stays as it is, without a second program name.
  text += "Example:\n  " +
          (example.rfind(program, 0) == 0 ? example : program + example) + "\n";
  return text;
}

// True for "NAME --help" and "NAME SUB --help": help for that command.
bool isHelpRequest(const Command& command) {
  const std::vector<std::string>& words = command.words;
  // "--help" counts only as the last word, and the words before it must name a command on their
  // own. "snmp set --help" is a request; in "get KEY --help" the first two words name no row, so
  // "--help" is checked as an ordinary argument.
  if (words.size() < 2 || words.back() != "--help") return false;
  return !helpRows({words.begin(), words.end() - 1}).empty();
}

void runHelp(CommandContext& context, Call& call) {
  if (call.count() == 0) {
    context.output.text(commandHelp());
    return;
  }
  std::vector<std::string> words;
  for (std::size_t i = 0; i < call.count(); ++i) words.push_back(call.arg(i));
  const std::optional<std::string> text = commandUsage(words);
  // The row of "help" has two letters in kinds and no repeat, so checkCommand() lets at most two
  // words through, and the message below can show the whole of what was asked for.
  if (!text) {
    throw UsageError(
        "no command " +
        quoted(words[0] + (words.size() > 1 ? " " + words[1] : std::string())) +
        "; \"help\" lists the commands");
  }
  context.output.text(*text);
}

// Never run: checkCommand() refuses "serve" among commands.
void runServeHere(CommandContext&, Call&) {
  throw UsageError("serve stands alone on the command line");
}

// Accepts a word only if all of it is a decimal number that fits long long. strtoll() by itself
// would skip leading blanks and take a "+", so words that begin with a space, a tab or "+" are
// refused first.
bool parseWhole(const std::string& word, long long& value) {
  if (word.empty() || word[0] == ' ' || word[0] == '\t' || word[0] == '+') {
    return false;
  }
  char* end = nullptr;
  // strtoll() sets errno on overflow but does not clear it on success, so an old value would make
  // a good number look out of range.
  errno = 0;
  value = std::strtoll(word.c_str(), &end, 10);
  // `end` must have reached the terminator: "12x" stops at "x", "0x10" stops at "x" after the
  // zero, and "-" alone converts nothing and leaves `end` at its start. "010" is read as ten,
  // because the base is fixed.
  return errno == 0 && end != nullptr && *end == '\0';
}

}  // namespace

std::optional<std::int32_t> toInt32(const std::string& word) {
  long long value = 0;
  // The range is tested while the value is still a long long, because after narrowing it could no
  // longer be seen: 2147483647 passes and 2147483648 is refused.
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
  // Refused before the cast, which would turn -1 into a huge unsigned count.
  if (!parseWhole(word, value) || value < 0) return std::nullopt;
  return static_cast<std::size_t>(value);
}

std::optional<bool> toOnOff(const std::string& word) {
  if (word == "on") return true;
  if (word == "off") return false;
  return std::nullopt;
}

// The letter given to checkArgument() must be the kind that uses the same conversion. That
// conversion has just failed, so the check is sure to return a message and dereferencing it is
// valid. The three functions after this one rely on the same pairing.
std::int32_t int32Arg(const std::string& word) {
  if (auto v = toInt32(word)) return *v;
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

bool isQuit(const Command& command) {
  // The check makes "quit now" an ordinary faulty command: quit takes no arguments, so the word
  // does not end the run and is refused with the usage when it runs. The test for empty words must
  // come first, as words[0] is read next.
  return !command.words.empty() &&
         (command.words[0] == "quit" || command.words[0] == "exit") &&
         !checkCommand(command);
}

// Gives "snmp set" for a command with a sub-command and the first word alone otherwise, also when
// the lookup fails. It needs at least one word. Where a row with a sub-command was found, words[1]
// exists because it was compared.
std::string commandName(const Command& command) {
  std::string error;
  const CommandInfo* info = lookup(command.words, error);
  if (info == nullptr || info->sub == nullptr) return command.words[0];
  return command.words[0] + " " + command.words[1];
}

std::optional<std::string> checkCommand(const Command& command) {
  if (command.words.empty()) return std::string("empty command");
  // Must come before the other checks: "set --help" would otherwise be judged as a setting, and
  // "serve --help" refused for standing among commands.
  if (isHelpRequest(command)) return std::nullopt;
  std::string error;
  const CommandInfo* info = lookup(command.words, error);
  if (info == nullptr) return error;
  if ((info->traits & kCommandLineOnly) != 0) {
    return std::string(info->name) +
           " stands alone on the command line: sorv-host [OPTION...] " +
           info->usage;
  }
  // Index of the first argument: in "get KEY" it is 1, in "wsd get KEY" it is 2. runCommand()
  // works out the same number and must stay in step with this.
  const std::size_t first = info->sub == nullptr ? 1 : 2;
  bool flagged = false;
  const std::vector<std::size_t> positions =
      argumentPositions(*info, command.words, first, flagged);
  const std::size_t count = positions.size();
  const std::size_t kinds = std::strlen(info->kinds);
  // For "wsd find", with two kinds and a minimum of one, one or two arguments pass and three give
  // the usage. For a row with repeatLast only the lower bound holds.
  if (count < info->minArgs || (!info->repeatLast && count > kinds)) {
    return "usage: " + std::string(info->usage);
  }
  for (std::size_t i = 0; i < count; ++i) {
    // Past the end of kinds the last letter is used again: in "unset A B C" all three words are
    // checked as "e". With empty kinds the count above has already had to be 0, so kinds - 1 is
    // not reached and cannot wrap around.
    const char kind = info->kinds[i < kinds ? i : kinds - 1];
    if (auto bad = checkArgument(kind, command.words[positions[i]])) {
      return std::string(info->usage) + ": " + *bad;
    }
  }
  return std::nullopt;
}

bool takesFlag(const std::string& name, const std::string& word) {
  // Only the name is compared, not a sub-command, so a flag on one sub-command's row would count
  // for the whole name. The two rows that have a flag today, export and import, have no
  // sub-commands.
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
    // Without this "set" would be given twice, since its second row exists only to show another
    // usage.
    if ((info.traits & kHelpOnly) != 0) continue;
    shapes.push_back({info.name, info.sub, info.kinds, info.repeatLast,
                      info.flag, (info.traits & kCommandLineOnly) != 0});
  }
  return shapes;
}

void runCommand(CommandContext& context, Command& command) {
  // The command is checked here even if the caller did so before. The rest of the function depends
  // on it: the row looked up below is used without a test for null.
  if (auto error = checkCommand(command)) throw UsageError(*error);
  if (isHelpRequest(command)) {
    // isHelpRequest() has found rows for these same words, so the text is there to dereference.
    // Returning here also keeps "set --help" from preparing the data folder.
    context.output.text(
        *commandUsage({command.words.begin(), command.words.end() - 1}));
    context.output.flush();
    return;
  }
  std::string unused;
  const CommandInfo* info = lookup(command.words, unused);
  const std::size_t first = info->sub == nullptr ? 1 : 2;
  bool flagged = false;
  const std::vector<std::size_t> positions =
      argumentPositions(*info, command.words, first, flagged);
  // For "export --with-keys -" the words become {"export", "-"}, so that arg(0) is the file and
  // count() is 1, the same as without the flag. The handler learns of the flag from flagged().
  if (flagged) {
    // The handler sees its arguments alone, in order.
    std::vector<std::string> words(command.words.begin(),
                                   command.words.begin() + first);
    for (const std::size_t i : positions) {
      words.push_back(std::move(command.words[i]));
    }
    // The new list goes back into the caller's command, so that a later wipeCommands() still
    // reaches the words the handler worked on.
    command.words = std::move(words);
  }
  Call call(command, first, flagged);
  context.output.setCommand(commandName(command));
  // Done after the check, so a refused command makes no folder, and before the handler, which may
  // count on the folder. The hook may be unset, and then nothing is prepared.
  if ((info->traits & kWrites) != 0 && context.prepareWrites) {
    context.prepareWrites();
  }
  info->run(context, call);
  // Reached only when the handler returns; an exception from it leaves this function without the
  // flush.
  context.output.flush();
}

void runCommandLine(CommandContext& context, const std::string& line) {
  // The whole text is parsed before anything runs, so an unterminated quote in a later line stops
  // the earlier ones too. A failure while running is different: it ends the loop, but what the
  // earlier commands did stays done.
  ParseResult parsed = parseScript(line, 0);
  if (parsed.error) throw UsageError(parsed.error->message);
  for (Command& command : parsed.commands) {
    try {
      runCommand(context, command);
    } catch (const UsageError& e) {
      // Caught before the general case so that a usage error keeps its type while the command's
      // name is put in front; other exceptions are turned into a CommandError below.
      throw UsageError(commandName(command) + ": " + e.what());
    } catch (const std::exception& e) {
      throw CommandError(commandName(command) + ": " + e.what());
    }
  }
}

std::optional<std::string> commandUsage(const std::vector<std::string>& words) {
  const std::vector<const CommandInfo*> rows = helpRows(words);
  if (rows.empty()) return std::nullopt;
  std::string text;
  for (const CommandInfo* info : rows) {
    // Each row's help ends with a line end, so one more makes the blank line between two rows, as
    // between the two forms of "set".
    if (!text.empty()) text += '\n';
    text += rowHelp(*info);
  }
  return text;
}

std::string commandHelp() {
  std::vector<std::pair<std::string, std::string>> rows;
  // Unlike commandShapes(), this keeps the kHelpOnly rows, so the list shows both ways of using
  // "set".
  for (const CommandInfo& info : kCommands) {
    rows.emplace_back(info.usage, info.summary);
  }
  return "Commands:\n" + formatDefinitions(rows, "  ", kUsageColumns) +
         "In a script, one command per line; \"#\" starts a comment; quote "
         "words\nwith blanks, \"like this\". Commands that need a session "
         "register the\nclient \"" +
         RemoteClient::kDefaultName + "\" when none is registered.\n";
}

}  // namespace varn::sorvhost
