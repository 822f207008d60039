// Running commands for people: a script stops at its first failing command
// and names its line; the interactive prompt reports and goes on.
#pragma once

#include <istream>
#include <vector>

#include "commands.h"

namespace varn::sorvhost {

// Exit statuses of the host.
enum ExitStatus {
  kExitOk = 0,
  kExitFailed = 1,   // a command failed
  kExitUsage = 2,    // bad options or a bad command
  kExitLibrary = 3,  // the library could not be loaded or lacks a member
};

// Writes "sorv-host: [line N: ]message" to standard error; line 0 means the
// command line.
void reportError(int line, const std::string& message);

// The first bad command of `commands` reported, or true if all are good.
bool checkCommands(const std::vector<Command>& commands);

// Runs `commands` in order and returns the exit status.
int runCommands(CommandContext& context, std::vector<Command>& commands);

// Parses and runs one line of commands, reporting what fails with `lineNo`
// (0: none), and going on after a failure; the status of the last one.
int runLine(CommandContext& context, std::string& line, int lineNo);

// Reads commands from `in` with a prompt until its end or "quit".
int runInteractive(CommandContext& context, std::istream& in);

}  // namespace varn::sorvhost
