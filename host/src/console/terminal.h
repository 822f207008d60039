// The terminal: whether standard input is one, and asking for a password on
// it without echo (so that it stands neither on the screen, nor in the
// process list, nor in the shell's history).
#pragma once

#include <string>

#include "data/secret.h"

namespace varn::sorvhost {

bool stdinIsTerminal();

// Shows `prompt` on the terminal (not on standard output) and reads one line
// with echo off, restoring the terminal afterwards, also on an interrupt.
// This works when standard input is a script, as long as the process has a
// terminal. Returns false, with `error` set, when there is none or the input
// ends before a line.
bool readHiddenLine(const std::string& prompt, Secret& line,
                    std::string& error);

}  // namespace varn::sorvhost
