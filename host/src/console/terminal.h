// The terminal: whether standard input is one, and asking for a password on
// it without echo (so that it stands neither on the screen, nor in the
// process list, nor in the shell's history).
#pragma once

#include <string>

#include "data/secret.h"

namespace varn::sorvhost {

bool stdinIsTerminal();
bool stdoutIsTerminal();

// Writes all of `text` to standard output past every buffer of the
// run-time (std::cout is flushed first, so that the order holds), so that
// no copy of a secret stays behind; false, with `error` set, when the
// write fails.
bool writeStandardOutput(const std::string& text, std::string& error);

// Shows `prompt` on the terminal (not on standard output) and reads one line
// with echo off, restoring the terminal afterwards, also on an interrupt.
// This works when standard input is a script, as long as the process has a
// terminal. Returns false, with `error` set, when there is none or the input
// ends before a line, and, with `error` kEntryCancelled and nothing kept of
// what was typed, when Ctrl-C (SIGINT) came while it read (off Windows).
inline constexpr const char* kEntryCancelled = "the entry was cancelled";
bool readHiddenLine(const std::string& prompt, Secret& line,
                    std::string& error);

}  // namespace varn::sorvhost
