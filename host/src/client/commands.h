// The host's commands: their table, the check of a command's words before
// anything runs, and running a command against the client.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/command_parser.h"
#include "client/remote_client.h"
#include "console/output.h"
#include "data/data_folder.h"

namespace varn::sorvhost {

// A command with bad words: unknown, or the wrong arguments.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command that ran and failed.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What commands work on.
struct CommandContext {
  RemoteClient& client;
  std::ostream& out;  // standard output, for the prompt
  Output& output;     // what commands print
  const DataFolder& data;
  // SorvServer::configureWebService() of the loaded server.
  std::function<void()> switchWebServiceOff;
  // Makes the data folder and keeps the store in its file, before the first
  // command that writes; raises std::runtime_error when it cannot. Empty
  // when there is nothing to prepare.
  std::function<void()> prepareWrites;
  // True when standard input is free for a command's data ("import -"):
  // the commands came from the command line or from a script file, not
  // from standard input or a terminal's prompt, and serve is not reading it.
  bool standardInputFree;
};

// The message for a command whose words do not fit any command, or nothing.
std::optional<std::string> checkCommand(const Command& command);

// True for "quit" and "exit", which end the run where they stand.
bool isQuit(const Command& command);

// The command's name as messages give it: "snmp notify", "get".
std::string commandName(const Command& command);

// Runs a checked command. Raises UsageError, CommandError, or whatever the
// server raised. A password given on the line is wiped from `command`.
void runCommand(CommandContext& context, Command& command);

// Checks and runs one line of script text, as the demo does.
void runCommandLine(CommandContext& context, const std::string& line);

// The list of commands, for "help".
std::string commandHelp();

// The help of the command that `words` names ("get", or "snmp set"; "snmp"
// gives each of its sub-commands): its usage, what it does, its arguments
// and an example; nothing when no command has that name.
std::optional<std::string> commandUsage(const std::vector<std::string>& words);

// True when the command `name` takes the flag `word` ("--with-keys" of
// "export"), which may stand after the command on the command line.
bool takesFlag(const std::string& name, const std::string& word);

// The shape of a command of the table, for completion: its words and the
// kinds of its arguments (see commands.cpp).
struct CommandShape {
  const char* name;
  const char* sub;    // nullptr for a command without sub-commands
  const char* kinds;  // one letter per argument
  bool repeatLast;
  const char* flag;  // nullptr, or the flag it takes anywhere
  bool commandLineOnly;
};
// Every command, in the order of "help", each once.
std::vector<CommandShape> commandShapes();

}  // namespace varn::sorvhost
