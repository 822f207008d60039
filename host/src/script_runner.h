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

// Writes "sorv-host: FILE:LINE: message" to standard error, or
// "sorv-host: line LINE: message" when `file` is empty (standard input);
// line 0 means the command line or the prompt, and names no place.
void reportError(const std::string& file, int line, const std::string& message);

// The first bad command of `commands` reported, or true if all are good.
// `file` is the script's file, empty for standard input.
bool checkCommands(const std::vector<Command>& commands,
                   const std::string& file);

// Runs `commands` in order, up to the first that fails or "quit"/"exit",
// and returns the exit status.
int runCommands(CommandContext& context, std::vector<Command>& commands,
                const std::string& file);

// Parses and runs one line of commands, reporting what fails with `lineNo`
// (0: none), and going on after a failure; the status of the last one.
int runLine(CommandContext& context, std::string& line, int lineNo);

// The prompt's history in the data folder (not on Windows).
inline constexpr const char* kHistoryFileName = "history";

// Reads commands from `in` with a prompt until its end or "quit"/"exit";
// on Linux with line editing and the history of earlier runs.
int runInteractive(CommandContext& context, std::istream& in);

}  // namespace varn::sorvhost
