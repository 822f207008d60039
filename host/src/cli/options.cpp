// Parsing the command line, with CLI11.
#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <string_view>

#include "client/commands.h"
#include "client/library.h"
#include "data/data_folder.h"

namespace varn::sorvhost {
namespace {

// A word that stands where an option could: "-x" or "--name", not "-3".
bool looksLikeOption(std::string_view word) {
  // A lone "-" is too short to be an option and passes as a plain word.
  if (word.size() < 2 || word[0] != '-') return false;
  // std::isalpha() is undefined for a negative argument, which a plain char above 127 can be;
  // hence the cast.
  const unsigned char next = static_cast<unsigned char>(word[1]);
  // "-x" passes by its letter and "--name" by its second dash with something after it. A bare "--"
  // has only two characters and "-3" has a digit, so both count as ordinary words.
  return std::isalpha(next) != 0 || (next == '-' && word.size() > 2);
}

// The option's name in "--name=value".
std::string optionName(std::string_view word) {
  // Without a "=" find() gives npos and substr() keeps the whole word, so "--format=json" gives
  // "--format" and "-x" stays "-x".
  return std::string(word.substr(0, word.find('=')));
}

std::string inQuotes(const std::string& word) { return "\"" + word + "\""; }

// The refusal of the first of `words` (up to "--") that gives a flag a
// value, "--quiet=no", which CLI11 would take as "not quiet"; empty when
// there is none.
std::string flagWithValue(const std::vector<std::string>& words,
                          std::size_t count) {
  // `count` limits the search to the words known to be options. After a failed parse that limit is
  // not known, and the caller passes the size of the whole line.
  for (std::size_t i = 0; i < count && i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") break;
    // Only the long form with a "=" is of interest; compare() on a word shorter than two
    // characters just finds it unequal.
    if (word.compare(0, 2, "--") != 0 || word.find('=') == std::string::npos) {
      continue;
    }
    const std::string name = optionName(word);
    // Options that do take a value, such as "--data=DIR", match none of these names and the search
    // goes on.
    if (name == "--quiet" || name == "--help" || name == "--version" ||
        name == "--complete") {
      return "option " + name + " takes no value";
    }
  }
  return std::string();
}

std::string traceError(const std::string& value) {
  return "--trace takes a level from 0 to 3, not " + inQuotes(value);
}

// CLI11's message for a missing value begins with the option's name:
// "--data: 1 required TEXT missing".
std::string parseErrorMessage(const CLI::ParseError& e) {
  // The exception is caught as its base class, so the cast finds out whether it is the mismatch
  // kind. For the message above, the text up to the colon is "--data" and the result is "option
  // --data needs a value". Other kinds, and a text without a colon, are passed on as CLI11 worded
  // them.
  const std::string what = e.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    const std::size_t colon = what.find(':');
    if (colon != std::string::npos) {
      return "option " + what.substr(0, colon) + " needs a value";
    }
  }
  return what;
}

// The words after "serve": its options only.
std::string parseServeOptions(std::vector<std::string> words, ServeOptions& o) {
  CLI::App app;
  app.set_help_flag();
  app.allow_windows_style_options(false);
  int port = 0;
  std::string address;
  std::string receiver;
  int ippPort = 0;
  std::string ippAddress;
  std::string wsdInterface;
  int wsdHttpPort = 0;
  std::string dnsSd;
  std::string logFormat;
  const auto last = CLI::MultiOptionPolicy::TakeLast;
  CLI::Option* portOption = app.add_option("-p,--snmp-port", port);
  CLI::Option* addressOption = app.add_option("-a,--snmp-address", address);
  CLI::Option* receiverOption =
      app.add_option("-r,--snmp-trap-receiver", receiver);
  CLI::Option* ippPortOption = app.add_option("--ipp-port", ippPort);
  CLI::Option* ippAddressOption = app.add_option("--ipp-address", ippAddress);
  CLI::Option* wsdInterfaceOption =
      app.add_option("-w,--wsd-interface", wsdInterface);
  CLI::Option* wsdHttpPortOption =
      app.add_option("--wsd-http-port", wsdHttpPort);
  CLI::Option* dnsSdOption = app.add_option("--dns-sd", dnsSd);
  CLI::Option* logFormatOption = app.add_option("--log-format", logFormat);
  for (CLI::Option* option :
       {portOption, addressOption, receiverOption, ippPortOption,
        ippAddressOption, wsdInterfaceOption, wsdHttpPortOption, dnsSdOption,
        logFormatOption}) {
    option->multi_option_policy(last);
  }
  app.add_flag("-h,--help", o.help);
  app.add_flag("-V,--version", o.version);
  std::reverse(words.begin(), words.end());
  try {
    app.parse(words);
  } catch (const CLI::ConversionError& e) {
    const std::string what = e.what();
    if (what.find("--ipp-port") != std::string::npos) {
      return "serve: --ipp-port takes a port from 0 to 65535";
    }
    return what.find("--wsd-http-port") != std::string::npos
               ? "serve: --wsd-http-port takes a port from 0 to 65535"
               : "serve: --snmp-port takes a port from 0 to 65535";
  } catch (const CLI::ExtrasError& e) {
    return std::string(
               "serve: unexpected word (serve takes options only; it "
               "reads commands from standard input): ") +
           e.what();
  } catch (const CLI::ParseError& e) {
    return "serve: " + parseErrorMessage(e);
  }
  if (!app.remaining().empty()) {
    return "serve: unexpected word " + inQuotes(app.remaining().back()) +
           " (serve takes options only; it reads commands from standard "
           "input)";
  }
  if (portOption->count() > 0) {
    if (port < 0 || port > 65535) {
      return "serve: --snmp-port takes a port from 0 to 65535, not " +
             std::to_string(port);
    }
    o.snmpPort = port;
  }
  if (addressOption->count() > 0) {
    if (address.empty()) return "serve: option --snmp-address needs a value";
    o.snmpAddress = address;
  }
  if (ippPortOption->count() > 0) {
    if (ippPort < 0 || ippPort > 65535) {
      return "serve: --ipp-port takes a port from 0 to 65535, not " +
             std::to_string(ippPort);
    }
    o.ippPort = ippPort;
  }
  if (ippAddressOption->count() > 0) {
    if (ippAddress.empty()) return "serve: option --ipp-address needs a value";
    o.ippAddress = ippAddress;
  }
  if (receiverOption->count() > 0) {
    const std::size_t colon = receiver.rfind(':');
    if (colon == std::string::npos || colon == 0 ||
        colon + 1 == receiver.size() ||
        receiver.find_first_not_of("0123456789", colon + 1) !=
            std::string::npos) {
      return "serve: --snmp-trap-receiver takes ADDRESS:PORT, not " +
             inQuotes(receiver);
    }
    o.trapReceiver = receiver;
  }
  if (wsdInterfaceOption->count() > 0) {
    if (wsdInterface.empty()) {
      return "serve: option --wsd-interface needs a value";
    }
    o.wsdInterface = wsdInterface;
  }
  if (wsdHttpPortOption->count() > 0) {
    if (wsdHttpPort < 0 || wsdHttpPort > 65535) {
      return "serve: --wsd-http-port takes a port from 0 to 65535, not " +
             std::to_string(wsdHttpPort);
    }
    o.wsdHttpPort = wsdHttpPort;
  }
  if (dnsSdOption->count() > 0) {
    if (dnsSd != "on" && dnsSd != "off") {
      return "serve: --dns-sd takes on or off, not " + inQuotes(dnsSd);
    }
    o.dnsSd = dnsSd == "on";
  }
  if (logFormatOption->count() > 0) {
    if (logFormat != "text" && logFormat != "json") {
      return "serve: --log-format takes text or json, not " +
             inQuotes(logFormat);
    }
    o.logJson = logFormat == "json";
  }
  return std::string();
}

// The format that the words before the commands ask for with --format, if
// any: the last one counts.
std::optional<Format> requestedFormat(const std::vector<std::string>& args) {
  // This reads the words without CLI11, since it serves the case in which the parse was refused
  // and may have stopped before any format was stored.
  std::optional<Format> format;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") break;
    // rfind() from position 0 can only match at the start, which makes it a prefix test; the 9
    // below is the length of "--format=".
    if (word.rfind("--format=", 0) == 0) {
      // An unknown name leaves the earlier choice standing: after "--format=json --format=xml" the
      // refusal is still reported as json.
      if (auto named = formatByName(word.substr(9))) format = named;
    } else if (word == "--format" && i + 1 < args.size()) {
      if (auto named = formatByName(args[i + 1])) format = named;
    }
  }
  return format;
}

// The refusal of the first option-like word among the command words that
// is not a flag of its command; empty when there is none.
std::string optionAfterCommand(const std::vector<std::string>& rest) {
  std::size_t start = 0;  // the current command's first word
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const std::string& word = rest[i];
    if (word == ";") {
      start = i + 1;
      continue;
    }
    if (!looksLikeOption(word)) continue;
    if (i > start && takesFlag(rest[start], word)) continue;
    // "COMMAND --help" asks for that command's help.
    if (i > start && word == "--help" &&
        (i + 1 == rest.size() || rest[i + 1] == ";")) {
      continue;
    }
    return "option " + inQuotes(optionName(word)) + " after the command " +
           inQuotes(rest.front()) +
           ": options come before the commands (\"--\" before the "
           "commands passes such a word as it is)";
  }
  return std::string();
}

// Only the format is added to the refused result, and only when a valid one was asked for; the
// error text stays as it is.
OptionsResult refused(OptionsResult result,
                      const std::vector<std::string>& args) {
  if (auto format = requestedFormat(args)) result.options.format = *format;
  return result;
}

// Declared ahead because parseOptions() has to stand outside the unnamed namespace. The block
// reopened below is the same unnamed namespace, so the definition there matches this declaration.
OptionsResult parseOptionsOnce(const std::vector<std::string>& args);

}  // namespace

// A refused result still matters to the caller: run() sets the format of the diagnostics from it
// before it prints the error. parseOptionsOnce() stores the format near its end, so most refusals
// return before that, and refused() looks it up again from the words.
OptionsResult parseOptions(const std::vector<std::string>& args) {
  OptionsResult result = parseOptionsOnce(args);
  if (!result.error.empty()) return refused(std::move(result), args);
  return result;
}

namespace {

// CLI11 does the splitting; the checks after it catch what CLI11 accepts but this program does
// not. Each refusal returns at once with `error` set, and the options are then only partly filled.
// The order matters: the leftover words must be sorted into completion, "serve" or commands before
// --file can be checked against them.
OptionsResult parseOptionsOnce(const std::vector<std::string>& args) {
  OptionsResult result;
  Options& o = result.options;

  CLI::App app;
  app.set_help_flag();  // -h is ours, and so is the help text
  app.allow_windows_style_options(false);  // "/x" is a path, not an option
  app.prefix_command();  // the first command word ends the options

  // These wait in locals until they are checked, so that the optional fields of `o` stay unset
  // when an option is absent. The data folder and the flags are written into `o` by CLI11 itself.
  std::string webRoot;
  std::string library;
  std::string trace;
  std::string file;
  std::string format;
  const auto last = CLI::MultiOptionPolicy::TakeLast;
  CLI::Option* data = app.add_option("-d,--data", o.dataDir);
  CLI::Option* web = app.add_option("-w,--web-root", webRoot);
  CLI::Option* lib = app.add_option("-l,--library", library);
  CLI::Option* level = app.add_option("-t,--trace", trace);
  CLI::Option* script = app.add_option("-f,--file", file);
  CLI::Option* form = app.add_option("--format", format);
  // As for serve's options, the last of several values wins: "-d a -d b" uses b.
  for (CLI::Option* option : {data, web, lib, level, script, form}) {
    option->multi_option_policy(last);
  }
  app.add_flag("-q,--quiet", o.quiet);
  app.add_flag("-h,--help", o.help);
  app.add_flag("-V,--version", o.version);
  app.add_flag("--complete", o.complete);

  // CLI11 takes the words last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    // Only the reversed copy is handed over; the checks below and requestedFormat() need `args` in
    // the order typed.
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // A flag with a value may be what made the parse fail, "--quiet=maybe" for one, and the plain
    // refusal of it is preferred to CLI11's message.
    result.error = flagWithValue(args, args.size());
    if (result.error.empty()) result.error = parseErrorMessage(e);
    return result;
  }
  // Everything from the first word that CLI11 did not take, in the order typed. With "-q --data d
  // list x" this is "list x", and 5 - 2 leaves 3 option words.
  std::vector<std::string> rest = app.remaining();

  // CLI11 reads "--data=" as "--data" and takes the next word for its value.
  const std::size_t optionWords = args.size() - rest.size();
  // The parse went through, yet "--quiet=no" may have been taken as "not quiet". The limit keeps
  // words of the commands out of this check.
  result.error = flagWithValue(args, optionWords);
  if (!result.error.empty()) return result;
  // In "--data= x list" CLI11 takes "x" as the folder and leaves "list", so the empty value shows
  // only in the original words: the first of the two option words ends in "=" and is refused.
  for (std::size_t i = 0; i < optionWords; ++i) {
    const std::string& word = args[i];
    if (word.size() > 3 && word.compare(0, 2, "--") == 0 &&
        word.back() == '=') {
      result.error = "option " + optionName(word) + " needs a value";
      return result;
    }
  }

  // This asks count() and not whether the text is empty: an explicit empty folder must stay empty
  // so that the check further down refuses it instead of getting the default.
  if (data->count() == 0) o.dataDir = dataFolderName(std::nullopt);
  // True once a leading "--" was seen. Then "serve" is an ordinary command word, and words that
  // look like options are let through.
  bool ended = false;
  // This comes before the checks of unknown options and of command words, because a word still
  // being typed, such as "-" or "--fo", is no mistake here.
  if (o.complete) {
    // The words of the command being completed, as they are.
    if (!rest.empty() && rest.front() == "--") rest.erase(rest.begin());
    o.commandWords = std::move(rest);
    return result;
  }
  if (!rest.empty() && rest.front() == "--") {
    rest.erase(rest.begin());
    ended = true;
  } else if (!rest.empty() && rest.front().size() > 1 &&
             rest.front()[0] == '-') {
    // The parse stops at the first word it does not know, so a mistyped option comes out as the
    // first leftover word: "--dta=x" is reported as "--dta". A lone "-" is not refused here.
    result.error = "unknown option " + inQuotes(optionName(rest.front()));
    return result;
  }
  if (!ended && !rest.empty() && rest.front() == "serve") {
    o.serve = true;
    result.error = parseServeOptions(
        std::vector<std::string>(rest.begin() + 1, rest.end()), o.serveOptions);
    if (!result.error.empty()) return result;
    // The words after "serve" are used up. With `rest` empty the checks below find no commands,
    // and none are returned.
    rest.clear();
  }
  if (!ended) {
    result.error = optionAfterCommand(rest);
    if (!result.error.empty()) return result;
  }

  // An empty value given as a word of its own, as in "--data ''", gets past the search for a
  // trailing "=" and is caught here. --trace is not in the list because its own check refuses an
  // empty text.
  const std::pair<CLI::Option*, const char*> named[] = {{data, "--data"},
                                                        {web, "--web-root"},
                                                        {lib, "--library"},
                                                        {script, "--file"},
                                                        {form, "--format"}};
  for (const auto& [option, name] : named) {
    if (option->count() > 0 && option->as<std::string>().empty()) {
      result.error = std::string("option ") + name + " needs a value";
      return result;
    }
  }
  if (web->count() > 0) o.webRoot = webRoot;
  if (lib->count() > 0) o.library = library;
  if (level->count() > 0) {
    // The level is kept as text until here so that exactly one digit is accepted: "2" becomes 2,
    // while "03", "4" and an empty text are refused. When the option is absent the field stays
    // unset, and setUpTrace() leaves the trace library's level alone.
    if (trace.size() != 1 || trace[0] < '0' || trace[0] > '3') {
      result.error = traceError(trace);
      return result;
    }
    o.traceLevel = trace[0] - '0';
  }
  if (form->count() > 0) {
    const std::optional<Format> chosen = formatByName(format);
    if (!chosen) {
      result.error =
          "--format takes text, tsv or json, not " + inQuotes(format);
      return result;
    }
    o.format = *chosen;
  }
  if (script->count() > 0) {
    // Has to follow the handling of "--" and "serve", when `rest` holds nothing but command words.
    if (!rest.empty()) {
      result.error =
          "commands come either from --file or from the command "
          "line, not both";
      return result;
    }
    // "-" is stored as it is; run() takes it to mean standard input.
    o.scriptFile = file;
  }
  o.commandWords = std::move(rest);
  return result;
}

}  // namespace

namespace {

// The options of "serve", in its help and in --help (and so in the manual
// page, which help2man makes from --help).
std::string serveOptionsText() {
  return "Serve options (after the word serve):\n"
         "  -p, --snmp-port=PORT   the UDP port (default: snmp.port of\n"
         "                         backends.conf, 1161 when it is left out; 0\n"
         "                         takes a free one)\n"
         "  -a, --snmp-address=ADDR  the address to bind (default 127.0.0.1)\n"
         "  -r, --snmp-trap-receiver=ADDR:PORT  where the input-channel\n"
         "                         status notifications go (SNMPv3 trap)\n"
         "      --ipp-port=PORT    the IPP server's TCP port (default: "
         "ipp.port of\n"
         "                         backends.conf, 8631 when it is left out; 0\n"
         "                         takes a free one)\n"
         "      --ipp-address=ADDR  the address it binds (default 127.0.0.1)\n"
         "  -w, --wsd-interface=NAME|ADDR|off  the WSD-Print responder's\n"
         "                         interface, by name or IPv4 address\n"
         "                         (default 127.0.0.1), or off\n"
         "      --wsd-http-port=PORT  its metadata endpoint's TCP port\n"
         "                         (default 5357; 0: any free port)\n"
         "      --dns-sd=on|off    announce the IPP server by DNS-SD through\n"
         "                         avahi-daemon (default on)\n"
         "      --log-format=text|json  serve's log lines on standard error:\n"
         "                         a time and a level each (under the\n"
         "                         journal its priority), or one JSON object\n"
         "                         a line with time, level, service, message\n"
         "                         and fields (address, port, uri, user)\n"
         "  -h, --help             show serve's help\n"
         "  -V, --version          show the version, then exit\n";
}

}  // namespace

std::string helpText() {
  std::string text =
      "Usage: sorv-host [OPTION...] [COMMAND [; COMMAND...]]\n"
      "\n"
      "Loads the remote-management server library, registers the server and\n"
      "runs commands against it as a remote-management client. Commands come\n"
      "from the command line (separate several with a \";\" word), from a\n"
      "script file (--file) or, when there are none, one per line from\n"
      "standard input; on a terminal that is an interactive prompt. \"quit\"\n"
      "or \"exit\" ends the run anywhere. Run the command \"demo\" for a "
      "guided tour\n"
      "and \"help\" for the list of commands.\n"
      "\n"
      "\"sorv-host [OPTION...] serve [SERVE-OPTION...]\" keeps the server\n"
      "running with its three network services in front of it, each on its\n"
      "own port: an SNMP agent (SNMPv3 over UDP), an IPP server (IPP over\n"
      "TCP, for ipptool and print clients) and a WSD-Print responder\n"
      "(WS-Discovery over UDP with its metadata over HTTP, for wsdd and\n"
      "Windows); see sorv-host serve --help.\n"
      "\n"
      "Options:\n"
      "  -d, --data=DIR       the data folder: the settings store\n"
      "                       (settings.store), the back ends' seed file\n"
      "                       (backends.conf) and the default web root;\n"
      "                       created by the first command that writes\n"
      "                       (default: $SORV_DATA when it is set, else\n"
      "                       sorv-data in the current directory)\n"
#if defined(_WIN32)
      "  -w, --web-root=DIR   not used on Windows: the web application lives\n"
      "                       in C:\\varn\\web\\base\\webapps\\"
      "StableWSDiscoveryEndpoint\n"
#else
      "  -w, --web-root=DIR   where the server's \"C:\\...\" paths land, as\n"
      "                       DIR/c/...; holds the WSD-Print web application\n"
      "                       (default: DIR/drives of the data folder)\n"
#endif
      "  -l, --library=FILE   the server library to load (default: " +
      defaultLibraryName() +
      "\n"
#if defined(SORV_HOST_LIBDIR)
      "                       beside sorv-host or, installed, in the\n"
      "                       library folder)\n"
#else
      "                       beside sorv-host)\n"
#endif
      "  -f, --file=FILE      run the script FILE (\"-\" for standard input);\n"
      "                       an error names FILE:LINE\n"
      "  -t, --trace=LEVEL    write trace records of LEVEL 1 (errors), 2\n"
      "                       (state changes) or 3 (details) and below to\n"
      "                       standard error; 0 writes none; without\n"
      "                       --trace, the level of ZEB_TRACE_LEVEL (none\n"
      "                       when it is not set)\n"
      "      --format=FORMAT  print data as text (the default: aligned, for\n"
      "                       people), tsv (one line per item, tab-separated\n"
      "                       fields) or json (JSON Lines: one object per\n"
      "                       item); in tsv and json, messages go to\n"
      "                       standard error\n"
      "  -q, --quiet          print no messages: only data and errors\n"
      "                       (in json, errors and messages on standard\n"
      "                       error are JSON objects too)\n"
      "  -h, --help           show this text and the commands, then exit\n"
      "  -V, --version        show the version and the server library's file\n"
      "                       and version, then exit\n"
      "      --complete WORD...  print the words that may complete the last\n"
      "                       WORD of a command, one a line, after a line\n"
      "                       \"words\" or \"files\" (for shell completion),\n"
      "                       then exit\n"
      "Options come before the commands; \"--\" ends them.\n"
      "\n" +
      serveOptionsText() +
      "\n"
      "Exit status: 0 success, 1 a command failed, 2 bad options or a bad\n"
      "command, 3 the library could not be loaded or lacks a member.\n";
  return text;
}

std::string serveHelpText() {
  return std::string(
             "Usage: sorv-host [OPTION...] serve [SERVE-OPTION...]\n"
             "\n"
             "Loads the server library, registers the server and keeps it "
             "running\n"
             "with its SNMP agent (SNMPv3 over UDP), IPP server and "
             "WSD-Print\nresponder in front of it, until SIGINT or\n"
             "SIGTERM; then it unregisters the server, unloads the library "
             "and\n"
             "exits 0. Commands (see \"sorv-host help\") are read from "
             "standard\n"
             "input, one per line, while it serves: \"snmp set sysContact "
             "X\",\n"
             "\"snmp port N\", \"snmp notify N\", \"set KEY=VALUE\"... "
             "Progress\n"
             "and errors go to standard error, one line each. \"quit\" on "
             "standard\n"
             "input stops it as SIGTERM does; SIGHUP reads the keys and the\n"
             "switches again and goes on serving. Under systemd it tells the\n"
             "manager when it is ready and when it stops (Type=notify).\n"
             "\n") +
         serveOptionsText() +
         "\n"
         "The users are admin and customer, with the keys stored under\n"
         "ATTR_SNMP_ADMIN_PASSWORD and ATTR_SNMP_CUSTOMER_PASSWORD (MD5 with\n"
         "AES from the same key; set one with \"sorv-host set\", from any\n"
         "process: it takes effect within a second). A user without a key\n"
         "does not exist. Both may read; admin alone may SET sysContact,\n"
         "sysName and sysLocation, with privacy (authPriv). Query with\n"
         "Net-SNMP's tools and numeric OIDs:\n"
         "\n"
         "  snmpget -v3 -l authPriv -u admin -a MD5 -A PASSWORD -x AES \\\n"
         "      -X PASSWORD 127.0.0.1:1161 1.3.6.1.2.1.1.4.0     # sysContact\n"
         "  snmpset -v3 -l authPriv -u admin -a MD5 -A PASSWORD -x AES \\\n"
         "      -X PASSWORD 127.0.0.1:1161 1.3.6.1.2.1.1.4.0 s \"Front desk\"\n"
         "  snmpwalk -v3 -l authNoPriv -u admin -a MD5 -A PASSWORD \\\n"
         "      127.0.0.1:1161 1.3.6.1.2.1.43.18.1.1             # "
         "prtAlertTable\n"
         "\n"
         "Objects: sysContact 1.3.6.1.2.1.1.4.0, sysName .5.0, sysLocation\n"
         ".6.0 (the settings ATTR_SNMP_SYS_CONTACT, _NAME, _LOCATION);\n"
         "prtAlertTable\n"
         "1.3.6.1.2.1.43.18.1.1 (the alert and error list: .2 severity, .3\n"
         "training level, .4 group, .8 description; index 1.N); under\n"
         "1.3.6.1.4.1.8072.9999.9999: .1.1.1.1.1.N the list's alert codes,\n"
         ".2.1.0 the input channels on line, .2.2.0 the last input-channel\n"
         "status, .0.1 the notification. ATTR_SNMP_ENABLED=false (from any\n"
         "process) closes the agent's port within a second, true opens it.\n"
         "docs/serving.md has a session.\n"
#if defined(_WIN32)
         "\n"
         "This Windows build has no SNMP agent: serve runs the commands of\n"
         "standard input without one and ends at its end.\n"
#endif
      ;
}

}  // namespace varn::sorvhost
