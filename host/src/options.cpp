// Parsing the command line, with CLI11.
#include "options.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <string_view>

#include "library.h"

namespace varn::sorvhost {
namespace {

// A word that stands where an option could: "-x" or "--name", not "-3".
bool looksLikeOption(std::string_view word) {
  // A lone "-" and a bare "--" are not options here: the first is too short, and the second has
  // nothing after its dashes.
  if (word.size() < 2 || word[0] != '-') return false;
  // isalpha is undefined for negative values, which a plain char can hold for bytes above 127.
  const unsigned char next = static_cast<unsigned char>(word[1]);
  return std::isalpha(next) != 0 || (next == '-' && word.size() > 2);
}

// The option's name in "--name=value".
std::string optionName(std::string_view word) {
  // Without a "=" find gives npos, and substr then returns the whole word, so "-x" stays "-x".
  return std::string(word.substr(0, word.find('=')));
}

std::string inQuotes(const std::string& word) { return "\"" + word + "\""; }

std::string traceError(const std::string& value) {
  return "--trace takes a level from 0 to 3, not " + inQuotes(value);
}

// CLI11's message for a missing value begins with the option's name:
// "--data: 1 required TEXT missing".
std::string parseErrorMessage(const CLI::ParseError& e) {
  const std::string what = e.what();
  // Casting the pointer gives null for other kinds of parse error, whose text is passed on
  // unchanged. A missing value for --data becomes "option --data needs a value".
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    const std::size_t colon = what.find(':');
    if (colon != std::string::npos) {
      return "option " + what.substr(0, colon) + " needs a value";
    }
  }
  return what;
}

}  // namespace

// CLI11 splits the options from the command words; the checks after it cover what it lets through
// or would report in other words. The first problem found is returned, with `options` perhaps
// partly filled, so the caller has to look at `error` first. `args` must not include the program's
// name.
OptionsResult parseOptions(const std::vector<std::string>& args) {
  OptionsResult result;
  Options& o = result.options;

  CLI::App app;
  app.set_help_flag();  // -h is ours, and so is the help text
  app.allow_windows_style_options(false);  // "/x" is a path, not an option
  app.prefix_command();  // the first command word ends the options

  // CLI11 writes the values into these locals during parse(). They are copied to the options only
  // after their checks, whereas o.dataDir is bound directly and keeps its initial value when
  // --data is not given.
  std::string webRoot;
  std::string library;
  std::string trace;
  std::string file;
  std::string format;
  // By default CLI11 refuses a single-value option that is given twice; with this policy "-f a -f
  // b" simply means b.
  const auto last = CLI::MultiOptionPolicy::TakeLast;
  CLI::Option* data = app.add_option("-d,--data", o.dataDir);
  CLI::Option* web = app.add_option("-w,--web-root", webRoot);
  CLI::Option* lib = app.add_option("-l,--library", library);
  CLI::Option* level = app.add_option("-t,--trace", trace);
  CLI::Option* script = app.add_option("-f,--file", file);
  CLI::Option* form = app.add_option("--format", format);
  for (CLI::Option* option : {data, web, lib, level, script, form}) {
    option->multi_option_policy(last);
  }
  app.add_flag("-q,--quiet", o.quiet);
  app.add_flag("-h,--help", o.help);
  app.add_flag("-V,--version", o.version);

  // CLI11 takes the words last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    result.error = parseErrorMessage(e);
    return result;
  }
  // Holds everything from the first word that CLI11 did not take as an option or its value, in the
  // order typed.
  std::vector<std::string> rest = app.remaining();

  // CLI11 reads "--data=" as "--data" and takes the next word for its value.
  const std::size_t optionWords = args.size() - rest.size();
  for (std::size_t i = 0; i < optionWords; ++i) {
    const std::string& word = args[i];
    // The length test lets "--=" by, which has no name to report. For "--data= get" this stops the
    // run before "get" can serve as the data folder.
    if (word.size() > 3 && word.compare(0, 2, "--") == 0 &&
        word.back() == '=') {
      result.error = "option " + optionName(word) + " needs a value";
      return result;
    }
  }

  bool ended = false;
  // This test has to come before the one for unknown options, which "--" would also match. The
  // marker is removed so that it does not become a command word.
  if (!rest.empty() && rest.front() == "--") {
    rest.erase(rest.begin());
    // A lone "-" is short enough to pass as a command word. A first word such as "-3" is refused
    // here, though the same word is accepted after a command.
    ended = true;
  } else if (!rest.empty() && rest.front().size() > 1 &&
             rest.front()[0] == '-') {
    result.error = "unknown option " + inQuotes(optionName(rest.front()));
    return result;
  }
  // After "--" this search is skipped, so such words reach the commands as typed. Without it, "get
  // KEY --format=json" is reported as the option "--format" after the command "get".
  if (!ended) {
    for (const std::string& word : rest) {
      if (!looksLikeOption(word)) continue;
      result.error = "option " + inQuotes(optionName(word)) +
                     " after the command " + inQuotes(rest.front()) +
                     ": options come before the commands (\"--\" before the "
                     "commands passes such a word as it is)";
      return result;
    }
  }

  // --trace is not in this table because its own check below already refuses an empty value.
  const std::pair<CLI::Option*, const char*> named[] = {{data, "--data"},
                                                        {web, "--web-root"},
                                                        {lib, "--library"},
                                                        {script, "--file"},
                                                        {form, "--format"}};
  for (const auto& [option, name] : named) {
    // count() tells an option given as an empty word, as in --data "", from one that was not given
    // at all, which is no error.
    if (option->count() > 0 && option->as<std::string>().empty()) {
      result.error = std::string("option ") + name + " needs a value";
      return result;
    }
  }
  if (web->count() > 0) o.webRoot = webRoot;
  if (lib->count() > 0) o.library = library;
  if (level->count() > 0) {
    // Exactly one digit is allowed, so "03", "4" and "" all fail, and the subtraction below gives
    // 0 to 3: '2' - '0' is 2.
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
    // A "--" has been removed from `rest` by now, so "--file=x --" with nothing after it is
    // accepted.
    if (!rest.empty()) {
      result.error =
          "commands come either from --file or from the command "
          "line, not both";
      return result;
    }
    o.scriptFile = file;
  }
  // Comes last because the checks above still read `rest`, which the move gives up.
  o.commandWords = std::move(rest);
  return result;
}

// CLI11's own help is switched off in parseOptions, so this text is kept by hand: an option added
// or changed there has to be changed here too. Two parts vary, the --web-root entry by platform
// and the library's default name, which is put in at run time.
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
      "Options:\n"
      "  -d, --data=DIR       the data folder: the settings store\n"
      "                       (settings.store), the back ends' seed file\n"
      "                       (backends.conf) and the default web root;\n"
      "                       created on first use (default: sorv-data in\n"
      "                       the current directory)\n"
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
      "                       beside sorv-host)\n"
      "  -f, --file=FILE      run the script FILE (\"-\" for standard input);\n"
      "                       an error names FILE:LINE\n"
      "  -t, --trace=LEVEL    write trace records of LEVEL 1 (errors), 2\n"
      "                       (state changes) or 3 (details) and below to\n"
      "                       standard error; 0 or no --trace writes none\n"
      "      --format=FORMAT  print data as text (the default: aligned, for\n"
      "                       people), tsv (one line per item, tab-separated\n"
      "                       fields) or json (JSON Lines: one object per\n"
      "                       item); in tsv and json, messages go to\n"
      "                       standard error\n"
      "  -q, --quiet          print no messages: only data and errors\n"
      "  -h, --help           show this text and the commands, then exit\n"
      "  -V, --version        show the version and the server library's file\n"
      "                       and version, then exit\n"
      "Options come before the commands; \"--\" ends them.\n"
      "\n"
      "Exit status: 0 success, 1 a command failed, 2 bad options or a bad\n"
      "command, 3 the library could not be loaded or lacks a member.\n";
  return text;
}

}  // namespace varn::sorvhost
