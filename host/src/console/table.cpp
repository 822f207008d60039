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
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
  }
  return columns;
}

}  // namespace

std::string formatTable(const std::vector<std::vector<std::string>>& rows,
                        const std::string& indent) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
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
      if (c + 1 < row.size()) line.append(widths[c] - width(row[c]), ' ');
    }
    while (line.size() > indent.size() && line.back() == ' ') line.pop_back();
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace varn::sorvhost
