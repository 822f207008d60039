// The host's script language: one command per line, words separated by
// blanks, "#" starting a comment, and quotes for words with blanks in them.
// Pure text in, commands or an error out, so that it can be fuzzed alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::sorvhost {

// One command: its words and the script line it stands on (0 for a command
// given on the command line).
struct Command {
  int line = 0;
  std::vector<std::string> words;
};

// The limits of the script language, generous for people and bounded for
// machines: a longer script, line or word is an error naming its line.
constexpr std::size_t kMaxScriptBytes = 16u << 20;  // 16 MiB
constexpr std::size_t kMaxLineBytes = 64u << 10;    // 64 KiB, without its end
constexpr std::size_t kMaxWordBytes = 16u << 10;    // 16 KiB, as written

struct ParseError {
  int line = 0;
  std::string message;
};

struct ParseResult {
  std::vector<Command> commands;    // empty when `error` is set
  std::optional<ParseError> error;  // the first error of the text
};

// Splits `text` into commands. A UTF-8 byte order mark at its start is
// skipped; lines end at "\n" (a "\r" before it is dropped); lines with no
// words are skipped. Within a line:
//   - blanks (space, tab) separate words;
//   - "#" at the start of a word starts a comment up to the end of the line;
//   - "..." quotes blanks and "#"; inside it \" and \\ stand for " and \;
//   - '...' quotes everything up to the next ';
//   - quoted and plain parts next to each other form one word: KEY="a b".
// Errors: an unterminated quote, a NUL byte, and a script, line or word
// over its limit (the script's error names the line where the limit falls).
// Line numbers count from `firstLine`. The memory it takes is linear in
// the text: each word holds room for its own length only.
ParseResult parseScript(std::string_view text, int firstLine = 1);

// Wipes every word of `commands` (see wipe in data/secret.h): a word may
// hold a password, typed where no command takes one.
void wipeCommands(std::vector<Command>& commands);

}  // namespace varn::sorvhost
