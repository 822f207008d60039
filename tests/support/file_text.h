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

// Replaces the file at `path` by one holding `text`, with the same
// permissions, as a writer that replaces a file does: a new file renamed
// over it, so that a process polling it never meets it emptied or half
// written (the store takes the same file found shorter for a cut).
inline void replaceText(const std::filesystem::path& path,
                        const std::string& text) {
  const std::filesystem::path fresh = path.string() + ".replacing";
  std::ofstream(fresh, std::ios::binary | std::ios::trunc) << text;
  std::filesystem::permissions(fresh,
                               std::filesystem::status(path).permissions());
  std::filesystem::rename(fresh, path);
}

}  // namespace sorvtest
