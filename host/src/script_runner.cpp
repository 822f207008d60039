// Running commands and reporting their failures.
#include "script_runner.h"

#include <iostream>
#include <string>

#include "secret.h"

namespace varn::sorvhost {
namespace {

// Runs one command; its exit status.
int runOne(CommandContext& context, Command& command) {
  try {
    runCommand(context, command);
    return kExitOk;
  } catch (const UsageError& e) {
    context.out.flush();
    reportError(command.line, e.what());
    return kExitUsage;
  } catch (const std::exception& e) {
    context.out.flush();
    reportError(command.line, commandName(command) + ": " + e.what());
    return kExitFailed;
  } catch (...) {
    context.out.flush();
    reportError(command.line, commandName(command) + ": unknown failure");
    return kExitFailed;
  }
}

}  // namespace

void reportError(int line, const std::string& message) {
  std::cout.flush();
  std::cerr << "sorv-host: ";
  if (line > 0) std::cerr << "line " << line << ": ";
  std::cerr << message << std::endl;
}

bool checkCommands(const std::vector<Command>& commands) {
  for (const Command& command : commands) {
    if (auto error = checkCommand(command)) {
      reportError(command.line, *error);
      return false;
    }
  }
  return true;
}

int runCommands(CommandContext& context, std::vector<Command>& commands) {
  for (Command& command : commands) {
    const int status = runOne(context, command);
    if (status != kExitOk) return status;
  }
  return kExitOk;
}

int runLine(CommandContext& context, std::string& line, int lineNo) {
  ParseResult parsed = parseScript(line, lineNo);
  wipe(line);
  if (parsed.error) {
    reportError(parsed.error->line, parsed.error->message);
    return kExitUsage;
  }
  int status = kExitOk;
  for (Command& command : parsed.commands) {
    if (auto error = checkCommand(command)) {
      reportError(command.line, *error);
      status = kExitUsage;
      continue;
    }
    status = runOne(context, command);
  }
  return status;
}

int runInteractive(CommandContext& context, std::istream& in) {
  context.out << "sorv-host: \"help\" lists the commands, \"demo\" gives a "
                 "tour; end with \"quit\" or the end of input.\n";
  std::string line;
  for (int lineNo = 1;; ++lineNo) {
    context.out << "sorv> " << std::flush;
    if (!std::getline(in, line)) {
      context.out << '\n';
      break;
    }
    ParseResult parsed = parseScript(line, lineNo);
    wipe(line);
    if (parsed.error) {
      reportError(0, parsed.error->message);
      continue;
    }
    for (Command& command : parsed.commands) {
      if (command.words[0] == "quit" || command.words[0] == "exit") {
        return kExitOk;
      }
      command.line = 0;  // the prompt needs no line numbers
      runOne(context, command);
    }
  }
  return kExitOk;
}

}  // namespace varn::sorvhost
