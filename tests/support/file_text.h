// Reading and writing a whole file in a test.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace sorvtest {

// The whole of the file at `path`, byte for byte; empty when it cannot be
// read.
inline std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Makes the file at `path` hold `text` exactly, in place of what it held.
inline void writeText(const std::filesystem::path& path,
                      const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace sorvtest
