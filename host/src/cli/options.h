// The host's command-line options, and the words that follow them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "console/output.h"
#include "services/serve_options.h"

namespace varn::sorvhost {

struct Options {
  // --data, else SORV_DATA, else "sorv-data" (see dataFolderName()).
  std::string dataDir = "sorv-data";
  std::optional<std::string> webRoot;  // default: <dataDir>/drives
  std::optional<std::string> library;  // default: the one beside the host
  std::optional<int> traceLevel;       // 0 to 3; none: no trace records
  // The script to run; "-" is standard input. Never with command words.
  std::optional<std::string> scriptFile;
  Format format = Format::kText;
  bool quiet = false;  // no messages, only data and errors
  bool help = false;
  bool version = false;
  // --complete: print what may complete the last of the command words
  // (for the shell's completion), and nothing else.
  bool complete = false;
  // Everything after the options: commands, separated by a ";" word.
  std::vector<std::string> commandWords;
  // "serve" came in place of the commands; its own options follow it.
  bool serve = false;
  ServeOptions serveOptions;
};

struct OptionsResult {
  Options options;
  std::string error;  // empty on success
};

// GNU conventions: options come first, in short ("-d DIR", "-dDIR") or long
// form ("--data DIR", "--data=DIR"), the last of a repeated option counts,
// and "--" ends them. The first word that is not an option starts the
// command words. A word among the command words that looks like an option
// ("-x", "--name") is an error unless "--" came first, so that an option
// put after a command is never taken for a key; a flag that the command
// takes ("export --with-keys") is no option. When the options are refused,
// `options.format` is still the one that --format asked for, if any, so
// that the refusal is written in it.
OptionsResult parseOptions(const std::vector<std::string>& args);

// The text of --help.
std::string helpText();

// The text of "serve --help".
std::string serveHelpText();

}  // namespace varn::sorvhost
