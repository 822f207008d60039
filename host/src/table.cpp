// Aligned text tables.
#include "table.h"

#include <algorithm>

namespace varn::sorvhost {

// Lays rows of strings out as aligned text in two passes: the first finds the widest cell of each
// column, the second pads each cell except a row's last to that width, then strips trailing blanks
// without cutting into the indent.
std::string formatTable(const std::vector<std::vector<std::string>>& rows,
                        const std::string& indent) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t c = 0; c < row.size(); ++c) {
      widths[c] = std::max(widths[c], row[c].size());
    }
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line = indent;
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c > 0) line += "  ";
      line += row[c];
      if (c + 1 < row.size()) line.append(widths[c] - row[c].size(), ' ');
    }
    while (line.size() > indent.size() && line.back() == ' ') line.pop_back();
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace varn::sorvhost
