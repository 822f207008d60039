// The interactive prompt of `sorv-host` with no commands on a terminal.
// Runs on the calling thread; blocks reading its input.
#pragma once

#include <istream>

#include "client/commands.h"

namespace varn::sorvhost {

// The prompt's history in the data folder (not on Windows).
inline constexpr const char* kHistoryFileName = "history";

// Reads commands from `in` with a prompt until its end or "quit"/"exit";
// on Linux with line editing and the history of earlier runs. Returns the
// exit status: 0.
int runInteractive(CommandContext& context, std::istream& in);

}  // namespace varn::sorvhost
