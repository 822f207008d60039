// Running commands and reporting their failures.
#include "client/script_runner.h"

#include <string>

#include "console/diagnostics.h"
#include "data/secret.h"

namespace varn::sorvhost {

int runOneCommand(CommandContext& context, Command& command,
                  const std::string& file) {
  ErrorReport report;
  report.file = file;
  report.line = command.line;
  // Stands for every failure except a usage error, which changes it below.
  int status = kExitFailed;
  try {
    runCommand(context, command);
    return kExitOk;
  } catch (const UsageError& e) {
    report.code = errors::kUsage;
    report.message = e.what();
    status = kExitUsage;
  } catch (const std::exception& e) {
    report.command = commandName(command);
    report.message = e.what();
  } catch (...) {
    report.command = commandName(command);
    report.message = "unknown failure";
  }
  // Pushes out what the command has already printed, so that it appears ahead of the error
  // message.
  context.out.flush();
  writeError(report);
  return status;
}

void reportError(const std::string& file, int line,
                 const std::string& message) {
  ErrorReport report;
  report.code = errors::kUsage;
  report.file = file;
  report.line = line;
  report.message = message;
  writeError(report);
}

// Runs nothing, so a whole script can be checked before its first command takes effect.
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
    // Quitting counts as success, and the commands after it are not run.
    if (isQuit(command)) break;
    const int status = runOneCommand(context, command, file);
    if (status != kExitOk) return status;
  }
  return kExitOk;
}

int runLine(CommandContext& context, std::string& line, int lineNo,
            bool* quit) {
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
    if (quit && isQuit(command)) {
      *quit = true;
      break;
    }
    status = runOneCommand(context, command, std::string());
  }
  wipeCommands(parsed.commands);
  return status;
}

}  // namespace varn::sorvhost
