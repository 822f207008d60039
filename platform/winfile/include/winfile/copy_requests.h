// A seam of the file layer off Windows, for tests: what CopyFileA was asked.
// Not part of the interface that the system uses; on Windows the functions
// are the system's own and nothing is recorded.
#pragma once

#if !defined(_WIN32)
#include <optional>
#include <string>

#include "winfile/export.h"

namespace winfile {

struct CopyRequest {
  std::string existingFileName;
  std::string newFileName;
  bool failIfExists = false;
};

// The last CopyFileA call of the process as it was given (drive paths, not
// local ones), whether or not it succeeded; empty before the first. Safe
// from any thread.
WINFILE_API std::optional<CopyRequest> lastCopyRequest();

}  // namespace winfile
#endif
