// What an attacker plants at a name where a program keeps a regular file of
// its own: each kind of thing that is not one, with the words the refusal
// names it by.
#pragma once

#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace sorvtest {

struct Plant {
  const char* label;
  const char* words;  // in the error
  // Makes the thing at `at`; `victim` is the file a link points at. False
  // when the platform or the process's rights do not allow it here.
  std::function<bool(const std::filesystem::path& at,
                     const std::filesystem::path& victim)>
      make;
};

// Every kind the platform has: links to a file and to nothing, a directory,
// and, off Windows, a FIFO.
inline std::vector<Plant> plants() {
  namespace fs = std::filesystem;
  std::vector<Plant> result = {
      {"a link to another file", "symbolic link",
       [](const fs::path& at, const fs::path& victim) {
         std::error_code ec;
         fs::create_symlink(victim, at, ec);
         return !ec;
       }},
      {"a dangling link", "symbolic link",
       [](const fs::path& at, const fs::path& victim) {
         std::error_code ec;
         fs::create_symlink(victim.string() + ".missing", at, ec);
         return !ec;
       }},
      {"a directory", "a directory",
       [](const fs::path& at, const fs::path&) {
         return fs::create_directory(at);
       }},
  };
#if !defined(_WIN32)
  result.push_back(
      {"a FIFO", "a FIFO", [](const fs::path& at, const fs::path&) {
         return ::mkfifo(at.c_str(), 0600) == 0;
       }});
#endif
  return result;
}

}  // namespace sorvtest
