// Splitting script text into commands; see command_parser.h for the rules.
#include "client/command_parser.h"

#include <algorithm>
#include <string>
#include <utility>

#include "data/secret.h"

namespace varn::sorvhost {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The length of the word that starts at `i`, as written (quotes and
// escapes included): the room its text needs at most.
std::size_t extentOfWord(std::string_view line, std::size_t i) {
  const std::size_t start = i;
  const std::size_t n = line.size();
  while (i < n && !isBlank(line[i])) {
    const char c = line[i++];
    if (c == '"') {
      while (i < n && line[i] != '"') i += line[i] == '\\' && i + 1 < n ? 2 : 1;
      if (i < n) ++i;
    } else if (c == '\'') {
      const std::size_t end = line.find('\'', i);
      i = end == std::string_view::npos ? n : end + 1;
    }
  }
  return i - start;
}

std::optional<std::string> splitWords(std::string_view line,
                                      std::vector<std::string>& words,
                                      std::string& word);

// Splits one line (without its end) into words; returns an error message or
// nothing. After an error nothing of the line is left in memory: the words
// made so far, and the one being made, are wiped.
std::optional<std::string> splitLine(std::string_view line,
                                     std::vector<std::string>& words) {
  std::string word;
  auto error = splitWords(line, words, word);
  if (error) {
    wipe(word);
    for (std::string& made : words) wipe(made);
    words.clear();
  }
  return error;
}

std::optional<std::string> splitWords(std::string_view line,
                                      std::vector<std::string>& words,
                                      std::string& word) {
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    while (i < n && isBlank(line[i])) ++i;
    if (i == n || line[i] == '#') break;
    // Room for the whole word up front, and never the in-object buffer of
    // a short string: a word that holds a password is then never copied by
    // a growth or a move, and wiping it wipes the only copy.
    const std::size_t extent = extentOfWord(line, i);
    if (extent > kMaxWordBytes) {
      return "a word longer than the limit of " +
             std::to_string(kMaxWordBytes) + " bytes";
    }
    word.reserve(extent > 16 ? extent : 16);
    while (i < n && !isBlank(line[i])) {
      const char c = line[i];
      if (c == '\0') return std::string("a NUL byte in the line");
      if (c == '"') {
        ++i;
        bool closed = false;
        while (i < n) {
          const char q = line[i];
          if (q == '\0') return std::string("a NUL byte in the line");
          if (q == '"') {
            closed = true;
            ++i;
            break;
          }
          if (q == '\\' && i + 1 < n &&
              (line[i + 1] == '"' || line[i + 1] == '\\')) {
            word += line[i + 1];
            i += 2;
            continue;
          }
          word += q;
          ++i;
        }
        if (!closed) return std::string("unterminated \" quote");
      } else if (c == '\'') {
        ++i;
        const std::size_t end = line.find('\'', i);
        if (end == std::string_view::npos) {
          return std::string("unterminated ' quote");
        }
        const std::string_view quoted = line.substr(i, end - i);
        if (quoted.find('\0') != std::string_view::npos) {
          return std::string("a NUL byte in the line");
        }
        word.append(quoted);
        i = end + 1;
      } else {
        word += c;
        ++i;
      }
    }
    words.push_back(std::move(word));
    word = std::string();
  }
  return std::nullopt;
}

}  // namespace

ParseResult parseScript(std::string_view text, int firstLine) {
  ParseResult result;
  int lineNo = firstLine;
  // A script saved as UTF-8 "with BOM", as Windows editors do, starts with
  // U+FEFF, which is no part of its first word.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  std::size_t start = text.substr(0, 3) == kByteOrderMark ? 3 : 0;
  if (text.size() > kMaxScriptBytes) {
    // The line where the limit falls.
    const std::string_view kept = text.substr(0, kMaxScriptBytes);
    const int at = firstLine +
                   static_cast<int>(std::count(kept.begin(), kept.end(), '\n'));
    result.error =
        ParseError{at, "the script is longer than the limit of " +
                           std::to_string(kMaxScriptBytes) + " bytes"};
    return result;
  }
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxLineBytes) {
      wipeCommands(result.commands);
      result.commands.clear();
      result.error =
          ParseError{lineNo, "a line longer than the limit of " +
                                 std::to_string(kMaxLineBytes) + " bytes"};
      return result;
    }

    Command command;
    command.line = lineNo;
    if (auto error = splitLine(line, command.words)) {
      wipeCommands(result.commands);
      result.commands.clear();
      result.error = ParseError{lineNo, std::move(*error)};
      return result;
    }
    if (!command.words.empty()) result.commands.push_back(std::move(command));
    if (last) break;
    start = end + 1;
    ++lineNo;
  }
  return result;
}

void wipeCommands(std::vector<Command>& commands) {
  for (Command& command : commands) {
    for (std::string& word : command.words) wipe(word);
  }
}

}  // namespace varn::sorvhost
