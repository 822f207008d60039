// The store's file: one entry a line, "P" (plain) or "S" (secret), a tab,
// the key, a tab and the value; backslash, tab, line feed, carriage return
// and NUL in keys and values are written as \\ \t \n \r \0. Lines starting
// with '#' and empty lines are ignored.
#pragma once

#include <map>
#include <string>

namespace velk::detail {

using Values = std::map<std::string, std::string>;

struct Contents {
  Values plain;
  Values secret;
};

// Reads `path`; a file that does not exist holds nothing. Raises
// std::runtime_error, naming the file and the line, for a corrupt line, and
// for a file that exists but cannot be read.
Contents loadFile(const std::string& path);

// Replaces `path` with `contents`: writes a temporary file beside it,
// readable and writable by its owner only, and renames it into place.
// Raises std::runtime_error if that fails; `path` is then left as it was.
void saveFile(const std::string& path, const Contents& contents);

// The text of one line, without its end, and back.
std::string formatLine(char kind, const std::string& key,
                       const std::string& value);
// False for a line that is not one entry.
bool parseLine(const std::string& line, char& kind, std::string& key,
               std::string& value);

}  // namespace velk::detail
