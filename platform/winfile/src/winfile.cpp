// DeleteFileA and CopyFileA over a folder per drive. "X:\a\b" maps to
// "<root>/x/a/b"; both '\' and '/' separate, as on Windows, and a ".." that
// would leave the drive makes the path refused. Files are reached through
// SafeFolder from the root's parent: a link at any component from the root
// on, or a file that is not a regular one, makes the call fail and changes
// nothing.
#include "winfile/winfile.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "varn/safe_folder.h"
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

LocalPlace localPlace(const std::string& drivePath) {
  const std::string local = localPath(drivePath);
  if (local.empty()) return {};
  const char* root = std::getenv("VARN_DRIVE_ROOT");
  std::string top = root != nullptr && *root != '\0' ? root : "varn-drives";
  while (top.size() > 1 && top.back() == '/') top.pop_back();
  const std::size_t slash = top.rfind('/');
  LocalPlace place;
  if (slash == std::string::npos) {
    place.start = ".";
    place.below = local;
  } else {
    place.start = slash == 0 ? "/" : top.substr(0, slash);
    place.below = top.substr(slash + 1) + local.substr(top.size());
  }
  return place;
}

}  // namespace winfile

namespace {

// The largest file CopyFileA copies: the web descriptors are a few KiB.
constexpr std::size_t kMaxCopyBytes = 16u << 20;

// The folder that holds the file of drive path `path` and the file's name
// in it; raises when the path is refused or a folder on the way is not one.
varn::file::SafeFolder folderOf(LPCSTR path, std::string& name) {
  if (path == nullptr) throw std::runtime_error("no path");
  const winfile::LocalPlace place = winfile::localPlace(path);
  const std::size_t slash = place.below.rfind('/');
  if (place.start.empty() || slash == std::string::npos) {
    throw std::runtime_error("refused");
  }
  name = place.below.substr(slash + 1);
  return varn::file::SafeFolder::open(place.start,
                                      place.below.substr(0, slash));
}

}  // namespace

BOOL DeleteFileA(LPCSTR fileName) {
  try {
    std::string name;
    const varn::file::SafeFolder folder = folderOf(fileName, name);
    // Like the system's: files only, never folders.
    return folder.removeFile(name) ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

BOOL CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists) {
  try {
    winfile::recordCopy(existingFileName, newFileName, failIfExists);
    std::string fromName;
    std::string toName;
    const varn::file::SafeFolder from = folderOf(existingFileName, fromName);
    const varn::file::SafeFolder to = folderOf(newFileName, toName);
    std::string text;
    if (!from.readFile(fromName, kMaxCopyBytes, text)) return FALSE;
    if (failIfExists) return to.createFile(toName, text) ? TRUE : FALSE;
    to.replaceFile(toName, text);
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}
