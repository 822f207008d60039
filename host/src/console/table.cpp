// Aligned text tables.
#include "console/table.h"

#include <algorithm>

namespace varn::sorvhost {
namespace {

// The columns that `cell` takes on a terminal: one per UTF-8 character
// (continuation bytes take none), so that "für" is as wide as "fur".
std::size_t width(const std::string& cell) {
  std::size_t columns = 0;
  for (const char c : cell) {
    // Continuation bytes have the form 10xxxxxx, so the top two bits tell them apart: of the two
    // bytes of "ü", C3 counts and BC does not.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
  }
  return columns;
}

// The words of `text`, split at blanks.
std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    if (c == ' ') {
      // Runs of blanks and blanks at either end make no empty words. Only the space splits; a tab
      // or line feed stays inside its word.
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// `text` wrapped to lines of `room` columns, the first after `first` and
// the others after `rest`.
std::string wrapped(const std::string& text, const std::string& first,
                    const std::string& rest, std::size_t room) {
  std::string out;
  std::string line;
  std::size_t used = 0;
  for (const std::string& word : wordsOf(text)) {
    const std::size_t columns = width(word);
    // With room 10, "abcd efgh" takes 9 columns and "ij" would make 12, so it starts a new line.
    // The test for used > 0 gives a word wider than the room a line of its own, unsplit, without
    // an empty line before it.
    if (used > 0 && used + 1 + columns > room) {
      out += (out.empty() ? first : rest) + line + '\n';
      line.clear();
      used = 0;
    }
    if (used > 0) {
      line += ' ';
      ++used;
    }
    line += word;
    used += columns;
  }
  // Text without words still gives one line, so that `first`, which may hold a term, is not lost.
  if (used > 0 || out.empty())
    out += (out.empty() ? first : rest) + line + '\n';
  return out;
}

}  // namespace

std::string wrapText(const std::string& text, const std::string& indent,
                     std::size_t lineWidth) {
  // The sizes are unsigned, so an indent wider than the line would wrap around to a huge room;
  // then one column is left, which puts each word on its own line.
  const std::size_t room =
      lineWidth > indent.size() + 1 ? lineWidth - indent.size() : 1;
  return wrapped(text, indent, indent, room);
}

std::string formatDefinitions(
    const std::vector<std::pair<std::string, std::string>>& rows,
    const std::string& indent, std::size_t termWidth, std::size_t lineWidth) {
  std::size_t column = 0;
  for (const auto& row : rows) {
    const std::size_t w = width(row.first);
    // A term wider than termWidth does not widen the column for the others; it gets a line of its
    // own below.
    if (w <= termWidth) column = std::max(column, w);
  }
  // Where definitions start: an indent of 2 and a column of 10 give 14 blanks, two of them the gap
  // after the term.
  const std::string pad(indent.size() + column + 2, ' ');
  const std::size_t room =
      lineWidth > pad.size() + 1 ? lineWidth - pad.size() : 1;
  std::string text;
  for (const auto& [term, definition] : rows) {
    const std::size_t w = width(term);
    // Terms up to termWidth went into the maximum, so only wider ones come here, and column - w
    // below cannot fall under zero.
    if (w > column) {
      text += indent + term + '\n';
      if (!definition.empty()) text += wrapped(definition, pad, pad, room);
      continue;
    }
    // In a column of 10 a term 6 wide gets 4 + 2 blanks, which makes `first` as wide as `pad` and
    // lines up the wrapped lines.
    const std::string first = indent + term + std::string(column - w + 2, ' ');
    // A term without a definition is written bare, without blanks at the end of its line.
    text += definition.empty() ? indent + term + '\n'
                               : wrapped(definition, first, pad, room);
  }
  return text;
}

std::string formatTable(const std::vector<std::vector<std::string>>& rows,
                        const std::string& indent) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length; the widths grow to the longest row, and a short row ends early.
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t c = 0; c < row.size(); ++c) {
      widths[c] = std::max(widths[c], width(row[c]));
    }
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line = indent;
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c > 0) line += "  ";
      line += row[c];
      // Padding counts columns, not bytes, so "für" gets as many blanks as "fur". The width is the
      // column's maximum, so the difference is never negative; the last cell needs no padding.
      if (c + 1 < row.size()) line.append(widths[c] - width(row[c]), ' ');
    }
    while (line.size() > indent.size() && line.back() == ' ') line.pop_back();
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace varn::sorvhost
