// Fuzzes the host program's script parser (parseScript).
//
// Invariants:
// - it agrees with a reference parser of this target's own, a character by
//   character state machine: the same commands, words and line numbers, or
//   an error on the same line and then no commands;
// - a result written back as a script (every word quoted anew) parses to
//   the same words.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/command_parser.h"
#include "fuzz_check.h"

namespace {

using varn::sorvhost::Command;

struct Reference {
  std::vector<Command> commands;
  bool failed = false;
  int errorLine = 0;
};

// Reads the text one character at a time: outside a word, in a word, in
// "..." or '...', or in a comment.
Reference referenceParse(std::string_view text, int firstLine) {
  enum class State { Between, Word, Double, Single, Comment };
  Reference result;
  State state = State::Between;
  int line = firstLine;
  Command command;
  command.line = line;
  std::string word;
  const auto fail = [&](int line) {
    result.failed = true;
    result.errorLine = line;
    result.commands.clear();
  };
  // A UTF-8 byte order mark at the start is no part of the first word.
  const std::size_t first = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  for (std::size_t i = first; i <= text.size(); ++i) {
    const bool end = i == text.size();
    char c = end ? '\n' : text[i];
    // A "\r" just before a line's end is dropped.
    if (c == '\r' && (i + 1 == text.size() || text[i + 1] == '\n')) continue;
    if (c == '\n') {
      if (state == State::Double || state == State::Single) {
        fail(command.line);
        return result;
      }
      if (state == State::Word) command.words.push_back(word);
      if (!command.words.empty()) result.commands.push_back(command);
      command = Command{};
      command.line = ++line;
      word.clear();
      state = State::Between;
      if (end) break;
      continue;
    }
    if (state == State::Comment) continue;
    if (c == '\0') {
      fail(command.line);
      return result;
    }
    switch (state) {
      case State::Between:
        if (c == ' ' || c == '\t') break;
        if (c == '#') {
          state = State::Comment;
          break;
        }
        state = State::Word;
        word.clear();
        [[fallthrough]];
      case State::Word:
        if (c == ' ' || c == '\t') {
          command.words.push_back(word);
          state = State::Between;
        } else if (c == '"') {
          state = State::Double;
        } else if (c == '\'') {
          state = State::Single;
        } else {
          word += c;
        }
        break;
      case State::Double: {
        const bool escape = c == '\\' && i + 1 < text.size() &&
                            (text[i + 1] == '"' || text[i + 1] == '\\');
        if (escape) {
          word += text[++i];
        } else if (c == '"') {
          state = State::Word;
        } else {
          word += c;
        }
        break;
      }
      case State::Single:
        if (c == '\'') {
          state = State::Word;
        } else {
          word += c;
        }
        break;
      case State::Comment:
        break;
    }
  }
  return result;
}

// A word as the script language quotes it: in "...", with " and \ escaped.
std::string quoted(const std::string& word) {
  std::string out = "\"";
  for (const char c : word) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = varn::sorvhost::parseScript(text, 1);
  const Reference reference = referenceParse(text, 1);

  FUZZ_CHECK(parsed.error.has_value() == reference.failed,
             parsed.error ? "the parser refused what the reference took"
                          : "the parser took what the reference refused");
  if (parsed.error) {
    FUZZ_CHECK(parsed.commands.empty(), "commands came with an error");
    FUZZ_CHECK(parsed.error->line == reference.errorLine,
               "the error names line %d, the reference line %d",
               parsed.error->line, reference.errorLine);
    FUZZ_CHECK(!parsed.error->message.empty(), "an error without a message");
    return 0;
  }
  FUZZ_CHECK(parsed.commands.size() == reference.commands.size(),
             "%zu commands, the reference %zu", parsed.commands.size(),
             reference.commands.size());
  for (std::size_t i = 0; i < parsed.commands.size(); ++i) {
    FUZZ_CHECK(parsed.commands[i].line == reference.commands[i].line,
               "command %zu on line %d, the reference's on line %d", i,
               parsed.commands[i].line, reference.commands[i].line);
    FUZZ_CHECK(parsed.commands[i].words == reference.commands[i].words,
               "command %zu has other words than the reference's", i);
  }

  // Written back with every word quoted, the script reads the same.
  std::string script;
  for (const auto& command : parsed.commands) {
    for (const auto& word : command.words) script += quoted(word) + " ";
    script += "\n";
  }
  const auto again = varn::sorvhost::parseScript(script, 1);
  FUZZ_CHECK(!again.error, "a script written back does not parse: %s",
             again.error->message.c_str());
  FUZZ_CHECK(again.commands.size() == parsed.commands.size(),
             "a script written back has %zu commands, not %zu",
             again.commands.size(), parsed.commands.size());
  for (std::size_t i = 0; i < again.commands.size(); ++i) {
    FUZZ_CHECK(again.commands[i].words == parsed.commands[i].words,
               "command %zu written back reads otherwise", i);
  }
  return 0;
}
