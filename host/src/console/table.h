// Aligned text tables for people: columns padded to their widest cell.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace varn::sorvhost {

// One line per row, cells separated by two blanks, each column as wide as
// its widest cell (counted in UTF-8 characters, so that a value with an
// accent stays aligned); the last column is not padded, and no line ends in a
// blank. `indent` leads every line.
std::string formatTable(const std::vector<std::vector<std::string>>& rows,
                        const std::string& indent = std::string());

// Terms and their definitions, as help texts list them: each term after
// `indent`, its definition beside it from one column on (two blanks after
// the widest term of at most `termWidth` columns; a wider term has its
// definition start on the next line), wrapped at blanks so that no line is
// longer than `width` columns (a single word longer than that stands alone
// on its line).
std::string formatDefinitions(
    const std::vector<std::pair<std::string, std::string>>& rows,
    const std::string& indent, std::size_t termWidth, std::size_t width = 80);

// `text` wrapped at blanks to lines of at most `width` columns, each after
// `indent`.
std::string wrapText(const std::string& text, const std::string& indent,
                     std::size_t width = 80);

}  // namespace varn::sorvhost
