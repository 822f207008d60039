// Running commands and reporting their failures.
#include "script_runner.h"

#include <iostream>
#include <string>

#include "line_reader.h"
#include "output.h"
#include "secret.h"

namespace varn::sorvhost {
namespace {

// Runs one command; its exit status.
int runOne(CommandContext& context, Command& command, const std::string& file) {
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

}  // namespace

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
    const int status = runOne(context, command, file);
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
    status = runOne(context, command, std::string());
  }
  return status;
}

int runInteractive(CommandContext& context, std::istream& in) {
  context.out << "sorv-host: \"help\" lists the commands, \"demo\" gives a "
                 "tour; end with \"quit\" or the end of input.\n";
  LineReader reader(in, context.out, context.data.dir / kHistoryFileName);
  std::string line;
  for (int lineNo = 1;; ++lineNo) {
    if (!reader.read("sorv> ", line)) break;
    // Only a line that ran without a failure goes into the history: a
    // password typed at the prompt by mistake is an unknown command, one
    // given to a misspelt key a refused set, and neither may be kept.
    const Secret typed(line);
    ParseResult parsed = parseScript(line, lineNo);
    wipe(line);
    if (parsed.error) {
      reportError(std::string(), 0, parsed.error->message);
      continue;
    }
    bool ran = true;
    for (Command& command : parsed.commands) {
      if (isQuit(command)) {
        if (ran) reader.remember(typed.text());
        return kExitOk;
      }
      command.line = 0;  // the prompt needs no line numbers
      if (runOne(context, command, std::string()) != kExitOk) ran = false;
    }
    if (ran) reader.remember(typed.text());
  }
  return kExitOk;
}

}  // namespace varn::sorvhost
