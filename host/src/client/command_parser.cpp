// Splitting script text into commands; see command_parser.h for the rules.
#include "client/command_parser.h"

#include <utility>

namespace varn::sorvhost {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Splits one line (without its end) into words; returns an error message or
// nothing.
std::optional<std::string> splitLine(std::string_view line,
                                     std::vector<std::string>& words) {
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    while (i < n && isBlank(line[i])) ++i;
    if (i == n || line[i] == '#') break;
    // Room for the whole line up front, and never the in-object buffer of a
    // short string: a word that holds a password is then never copied by a
    // growth or a move, and wiping it wipes the only copy.
    std::string word;
    word.reserve(n > 16 ? n : 16);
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
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    Command command;
    command.line = lineNo;
    if (auto error = splitLine(line, command.words)) {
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

}  // namespace varn::sorvhost
