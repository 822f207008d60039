// Parsing the command line.
#include "options.h"

#include <string_view>

#include "library.h"

namespace varn::sorvhost {
namespace {

bool takesValue(std::string_view name) {
  return name == "--data" || name == "--web-root" || name == "--library" ||
         name == "--trace";
}

}  // namespace

OptionsResult parseOptions(const std::vector<std::string>& args) {
  OptionsResult result;
  Options& o = result.options;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) break;
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    if (arg == "--version") {
      o.version = true;
      continue;
    }
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    if (!takesValue(name)) {
      result.error = "unknown option \"" + name + "\"";
      return result;
    }
    std::string value;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      result.error = "option " + name + " needs a value";
      return result;
    }
    if (name != "--trace" && value.empty()) {
      result.error = "option " + name + " needs a value";
      return result;
    }
    if (name == "--data") {
      o.dataDir = value;
    } else if (name == "--web-root") {
      o.webRoot = value;
    } else if (name == "--library") {
      o.library = value;
    } else if (value.size() == 1 && value[0] >= '0' && value[0] <= '3') {
      o.traceLevel = value[0] - '0';
    } else {
      result.error = "--trace takes a level from 0 to 3, not \"" + value + "\"";
      return result;
    }
  }
  o.commandWords.assign(args.begin() + static_cast<std::ptrdiff_t>(i),
                        args.end());
  return result;
}

std::string helpText() {
  std::string text =
      "Usage: sorv-host [OPTION...] [COMMAND [; COMMAND...]]\n"
      "\n"
      "Loads the remote-management server library, registers the server and\n"
      "runs commands against it as a remote-management client. Commands come\n"
      "from the command line (separate several with a \";\" word) or, when\n"
      "there are none, one per line from standard input; on a terminal that\n"
      "is an interactive prompt. Run the command \"demo\" for a guided tour\n"
      "and \"help\" for the list of commands.\n"
      "\n"
      "Options:\n"
      "  --data DIR       the data folder: the settings store "
      "(settings.store),\n"
      "                   the back ends' seed file (backends.conf) and the\n"
      "                   default web root; created on first use\n"
      "                   (default: sorv-data in the current directory)\n"
#if defined(_WIN32)
      "  --web-root DIR   not used on Windows: the web application lives in\n"
      "                   "
      "C:\\varn\\web\\base\\webapps\\StableWSDiscoveryEndpoint\n"
#else
      "  --web-root DIR   where the server's \"C:\\...\" paths land, as\n"
      "                   DIR/c/...; holds the WSD-Print web application\n"
      "                   (default: DIR/drives of the data folder)\n"
#endif
      "  --library FILE   the server library to load\n"
      "                   (default: " +
      defaultLibraryName() +
      " beside sorv-host)\n"
      "  --trace LEVEL    write trace records of LEVEL 1 (errors), 2 (state\n"
      "                   changes) or 3 (details) and below to standard\n"
      "                   error; 0 or no --trace writes none\n"
      "  --help           show this text\n"
      "  --version        show the version\n"
      "\n"
      "Exit status: 0 success, 1 a command failed, 2 bad options or a bad\n"
      "command, 3 the library could not be loaded or lacks a member.\n";
  return text;
}

}  // namespace varn::sorvhost
