// Running commands for people: a script stops at its first failing command
// and names its line; a line of commands (the prompt's, serve's) reports
// what fails and goes on. The prompt itself is cli/prompt.h.
#pragma once

#include <string>
#include <vector>

#include "client/commands.h"

namespace varn::sorvhost {

// Exit statuses of the host.
enum ExitStatus {
  kExitOk = 0,
  kExitFailed = 1,   // a command failed
  kExitUsage = 2,    // bad options or a bad command
  kExitLibrary = 3,  // the library could not be loaded or lacks a member
};

// Reports a bad script or command (the error "usage", see diagnostics.h):
// "sorv-host: FILE:LINE: message" on standard error, or
// "sorv-host: line LINE: message" when `file` is empty (standard input);
// line 0 means the command line or the prompt, and names no place.
void reportError(const std::string& file, int line, const std::string& message);

// Runs one checked command, reporting its failure with `file` and its line;
// its exit status.
int runOneCommand(CommandContext& context, Command& command,
                  const std::string& file);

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
// A "quit" or "exit" ends the line there and sets `*quit` (when given).
int runLine(CommandContext& context, std::string& line, int lineNo,
            bool* quit = nullptr);

}  // namespace varn::sorvhost
