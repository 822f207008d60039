// A service's own folder and the configuration it writes.
#include "services/service_files.h"

#include <fstream>
#include <system_error>

namespace varn::sorvhost {

namespace fs = std::filesystem;

std::string makeServiceFolder(const fs::path& top, const fs::path& inner) {
  std::error_code ec;
  fs::create_directories(inner, ec);
  if (ec) return "cannot create " + inner.string() + ": " + ec.message();
  fs::permissions(top, fs::perms::owner_all, fs::perm_options::replace, ec);
  fs::permissions(inner, fs::perms::owner_all, fs::perm_options::replace, ec);
  return std::string();
}

std::string writeServiceFile(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::trunc);
  file << "# Written by sorv-host serve at every start.\n" << text;
  if (!file) return "cannot write " + path.string();
  return std::string();
}

}  // namespace varn::sorvhost
