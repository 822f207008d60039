// The interactive prompt: a line read, parsed and run, failures reported
// and the prompt going on (Ctrl-C too only clears the line); the history
// keeps only lines that ran.
#include "cli/prompt.h"

#include <string>

#include "cli/line_reader.h"
#include "client/command_parser.h"
#include "client/script_runner.h"
#include "data/secret.h"

namespace varn::sorvhost {

int runInteractive(CommandContext& context, std::istream& in) {
  context.out << "sorv-host: \"help\" lists the commands, \"demo\" gives a "
                 "tour; end with \"quit\" or the end of input.\n";
  LineReader reader(in, context.out, context.data.dir / kHistoryFileName);
  std::string line;
  for (int lineNo = 1;; ++lineNo) {
    if (!reader.read("sorv> ", line)) {
      // Ctrl-C drops the line being typed; a new prompt follows.
      if (reader.interrupted()) continue;
      break;
    }
    // Only a line that ran without a failure goes into the history: a
    // password typed at the prompt by mistake is an unknown command, one
    // given to a misspelt key a refused set, and neither may be kept.
    const Secret typed(line);
    ParseResult parsed = parseScript(line, lineNo);
    wipe(line);
    // The copies made of the line went through vector registers, which a
    // later call may save on the stack: a refused line runs no set, whose
    // wipe would clear them.
    wipeStack();
    if (parsed.error) {
      reportError(std::string(), 0, parsed.error->message);
      continue;
    }
    bool ran = true;
    bool quit = false;
    for (Command& command : parsed.commands) {
      if (isQuit(command)) {
        quit = true;
        break;
      }
      command.line = 0;  // the prompt needs no line numbers
      if (runOneCommand(context, command, std::string()) != kExitOk)
        ran = false;
    }
    // A word may be a password typed where none belongs: none is left in
    // memory at the next prompt.
    wipeCommands(parsed.commands);
    wipeStack();
    if (ran) reader.remember(typed.text());
    if (quit) return kExitOk;
  }
  return kExitOk;
}

}  // namespace varn::sorvhost
