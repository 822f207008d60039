// The Windows file functions. On Windows these are the system's own; off
// Windows a layer with the same names and contract maps a drive path such as
// "C:\dir\file" to "<root>/c/dir/file", where <root> is the environment
// variable VARN_DRIVE_ROOT, or "varn-drives" in the current directory.
#pragma once

#if defined(_WIN32)
#include <windows.h>

#include <string>

namespace winfile {
// On Windows a drive path is already local.
inline std::string localPath(const std::string& drivePath) { return drivePath; }

// Where a walk to a drive path starts ("X:\\") and the way below it.
struct LocalPlace {
  std::string start;
  std::string below;
};
inline LocalPlace localPlace(const std::string& drivePath) {
  if (drivePath.size() < 3) return {};
  return {drivePath.substr(0, 3), drivePath.substr(3)};
}
}  // namespace winfile
#else
#include <string>

#include "winfile/export.h"

typedef int BOOL;
typedef const char* LPCSTR;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

WINFILE_API BOOL DeleteFileA(LPCSTR fileName);
WINFILE_API BOOL CopyFileA(LPCSTR existingFileName, LPCSTR newFileName,
                           BOOL failIfExists);

namespace winfile {
// The local path of a drive path; empty for one that is not "X:\..." or that
// climbs out of its drive with "..".
WINFILE_API std::string localPath(const std::string& drivePath);

// The local path of a drive path as a walk that follows no link (see
// varn/safe_folder.h): the folder it starts from, the parent of the root,
// and the way below it, from the root's own name on ("drives/c/dir/file"),
// so that the root itself is never followed when it is a link either.
// Both empty when the drive path is refused.
struct LocalPlace {
  std::string start;
  std::string below;
};
WINFILE_API LocalPlace localPlace(const std::string& drivePath);
}  // namespace winfile
#endif
