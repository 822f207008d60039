// DeleteFileA and CopyFileA over a folder per drive. "X:\a\b" maps to
// "<root>/x/a/b"; both '\' and '/' separate, as on Windows, and a ".." that
// would leave the drive makes the path refused.
#include "winfile/winfile.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "winfile/copy_requests.h"

namespace fs = std::filesystem;

namespace winfile {
namespace {

std::mutex requestMutex;
std::optional<CopyRequest> lastRequest;

void recordCopy(LPCSTR existingFileName, LPCSTR newFileName,
                BOOL failIfExists) {
  CopyRequest request;
  if (existingFileName != nullptr) request.existingFileName = existingFileName;
  if (newFileName != nullptr) request.newFileName = newFileName;
  request.failIfExists = failIfExists != FALSE;
  std::lock_guard<std::mutex> lock(requestMutex);
  lastRequest = std::move(request);
}

}  // namespace

std::optional<CopyRequest> lastCopyRequest() {
  std::lock_guard<std::mutex> lock(requestMutex);
  return lastRequest;
}

std::string localPath(const std::string& drivePath) {
  if (drivePath.size() < 3 ||
      !std::isalpha(static_cast<unsigned char>(drivePath[0])) ||
      drivePath[1] != ':' || (drivePath[2] != '\\' && drivePath[2] != '/')) {
    return std::string();
  }
  std::vector<std::string> parts;
  std::string part;
  const auto endPart = [&] {
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
    return true;
  };
  for (std::size_t i = 3; i < drivePath.size(); ++i) {
    const char c = drivePath[i];
    if (c == '\\' || c == '/') {
      if (!endPart()) return std::string();
    } else {
      part += c;
    }
  }
  if (!endPart()) return std::string();

  const char* root = std::getenv("VARN_DRIVE_ROOT");
  std::string local = root != nullptr && *root != '\0' ? root : "varn-drives";
  local += '/';
  local +=
      static_cast<char>(std::tolower(static_cast<unsigned char>(drivePath[0])));
  for (const auto& p : parts) {
    local += '/';
    local += p;
  }
  return local;
}

}  // namespace winfile

namespace {

// The local path of a drive path given as a C string; empty if refused.
std::string mapped(LPCSTR path) {
  return path == nullptr ? std::string() : winfile::localPath(path);
}

}  // namespace

BOOL DeleteFileA(LPCSTR fileName) {
  try {
    const std::string path = mapped(fileName);
    if (path.empty()) return FALSE;
    std::error_code ec;
    // Like the system's: files only, never folders.
    if (fs::is_directory(fs::symlink_status(path, ec))) return FALSE;
    return fs::remove(path, ec) && !ec ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

BOOL CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists) {
  try {
    winfile::recordCopy(existingFileName, newFileName, failIfExists);
    const std::string from = mapped(existingFileName);
    const std::string to = mapped(newFileName);
    if (from.empty() || to.empty()) return FALSE;
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) return FALSE;
    if (fs::is_directory(to, ec)) return FALSE;
    const auto options = failIfExists ? fs::copy_options::none
                                      : fs::copy_options::overwrite_existing;
    return fs::copy_file(from, to, options, ec) && !ec ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}
