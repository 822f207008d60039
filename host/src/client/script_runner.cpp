// Running commands and reporting their failures.
#include "client/script_runner.h"

#include <iostream>
#include <string>

#include "console/output.h"
#include "data/secret.h"

namespace varn::sorvhost {

int runOneCommand(CommandContext& context, Command& command,
                  const std::string& file) {
  try {
    runCommand(context, command);
    return kExitOk;
  } catch (const UsageError& e) {
    context.out.flush();
    reportError(file, command.line, e.what());
    return kExitUsage;
  } catch (const std::exception& e) {
    context.out.flush();
    reportError(file, command.line, commandName(command) + ": " + e.what());
    return kExitFailed;
  } catch (...) {
    context.out.flush();
    reportError(file, command.line, commandName(command) + ": unknown failure");
    return kExitFailed;
  }
}

void reportError(const std::string& file, int line,
                 const std::string& message) {
  std::cout.flush();
  std::cerr << "sorv-host: ";
  if (line > 0 && !file.empty()) std::cerr << file << ':' << line << ": ";
  if (line > 0 && file.empty()) std::cerr << "line " << line << ": ";
  // A key or value in the message never makes a line of its own.
  std::cerr << textLine(message) << std::endl;
}

bool checkCommands(const std::vector<Command>& commands,
                   const std::string& file) {
  for (const Command& command : commands) {
    if (auto error = checkCommand(command)) {
      reportError(file, command.line, *error);
      return false;
    }
  }
  return true;
}

int runCommands(CommandContext& context, std::vector<Command>& commands,
                const std::string& file) {
  for (Command& command : commands) {
    if (isQuit(command)) break;
    const int status = runOneCommand(context, command, file);
    if (status != kExitOk) return status;
  }
  return kExitOk;
}

int runLine(CommandContext& context, std::string& line, int lineNo) {
  ParseResult parsed = parseScript(line, lineNo);
  wipe(line);
  if (parsed.error) {
    reportError(std::string(), parsed.error->line, parsed.error->message);
    return kExitUsage;
  }
  int status = kExitOk;
  for (Command& command : parsed.commands) {
    if (auto error = checkCommand(command)) {
      reportError(std::string(), command.line, *error);
      status = kExitUsage;
      continue;
    }
    status = runOneCommand(context, command, std::string());
  }
  wipeCommands(parsed.commands);
  return status;
}

}  // namespace varn::sorvhost
