// Aligned text tables for people: columns padded to their widest cell.
#pragma once

#include <string>
#include <vector>

namespace varn::sorvhost {

// One line per row, cells separated by two blanks, each column as wide as
// its widest cell (counted in UTF-8 characters, so that a value with an
// accent stays aligned); the last column is not padded, and no line ends in a
// blank. `indent` leads every line.
std::string formatTable(const std::vector<std::vector<std::string>>& rows,
                        const std::string& indent = std::string());

}  // namespace varn::sorvhost
