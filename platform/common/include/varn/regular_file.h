// Reading and creating files in a data folder that others may write to: a
// symbolic link at the name is never followed, and anything but a regular
// file (a directory, FIFO, device, socket, or a link, dangling or not) is an
// error naming the path, never read as empty and never waited on.
//
// Header-only, so that the store and the host share it without one more
// library. All functions raise std::runtime_error; its text names the path
// and the reason and carries no prefix of the caller's.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varn::file {

#if defined(_WIN32)
// The text of the last Windows error.
inline std::string lastErrorText() {
  return std::system_category().message(static_cast<int>(GetLastError()));
}

inline std::wstring widePath(const std::string& path) {
  return std::filesystem::path(path).wstring();
}
#else
// What kind of thing a non-regular file is, for the message.
inline const char* kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}
#endif

// "<path> is a directory, not a regular file; it is left as it is".
inline std::runtime_error notRegular(const std::string& path,
                                     const std::string& kind) {
  return std::runtime_error(path + " is " + kind +
                            ", not a regular file; it is left as it is");
}

inline std::runtime_error tooLarge(const std::string& path, std::size_t limit) {
  return std::runtime_error(path + " is larger than the limit of " +
                            std::to_string(limit) +
                            " bytes; it is left as it is");
}

#if !defined(_WIN32)
// Reads the whole of the open file `fd` (named `path` in messages) into
// `text`: it must be a regular file of at most `limit` bytes.
inline void readDescriptor(int fd, const std::string& path, std::size_t limit,
                           std::string& text) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    throw std::runtime_error("cannot read " + path + ": " +
                             std::strerror(errno));
  }
  // Replaced between the two looks: whatever is there now.
  if (!S_ISREG(info.st_mode)) throw notRegular(path, kindOf(info.st_mode));
  if (static_cast<unsigned long long>(info.st_size) > limit) {
    throw tooLarge(path, limit);
  }
  // One byte more than the limit shows a file that grew meanwhile.
  text.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t chunk = ::read(fd, &text[got], text.size() - got);
    if (chunk < 0 && errno == EINTR) continue;
    if (chunk < 0) {
      throw std::runtime_error("cannot read " + path + ": " +
                               std::strerror(errno));
    }
    if (chunk == 0) break;
    got += static_cast<std::size_t>(chunk);
    if (got > limit) throw tooLarge(path, limit);
    if (got == text.size()) text.resize(text.size() + 4096);
  }
  text.resize(got);
}
#endif

// Reads the whole of `path` into `text`. False, with `text` empty, when
// nothing is at the name; raises for anything but a regular file, for a file
// of more than `limit` bytes, and when it cannot be read.
inline bool readRegularFile(const std::string& path, std::size_t limit,
                            std::string& text) {
  text.clear();
#if defined(_WIN32)
  const std::wstring wide = widePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return false;
    }
    throw std::runtime_error("cannot open " + path + ": " + lastErrorText());
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    throw notRegular(path, "a symbolic link or other reparse point");
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    throw notRegular(path, "a directory");
  }
  const HANDLE handle = CreateFileW(
      wide.c_str(), GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return false;
    throw std::runtime_error("cannot open " + path + ": " + lastErrorText());
  }
  struct Closer {
    HANDLE h;
    ~Closer() { CloseHandle(h); }
  } closer{handle};
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    throw notRegular(path, "not a plain file");
  }
  const unsigned long long size =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) |
      info.nFileSizeLow;
  if (size > limit) throw tooLarge(path, limit);
  text.resize(static_cast<std::size_t>(size) + 1);
  std::size_t got = 0;
  while (got < text.size()) {
    DWORD chunk = 0;
    const DWORD want =
        static_cast<DWORD>(std::min<std::size_t>(text.size() - got, 1u << 20));
    if (!ReadFile(handle, &text[got], want, &chunk, nullptr)) {
      throw std::runtime_error("cannot read " + path + ": " + lastErrorText());
    }
    if (chunk == 0) break;
    got += chunk;
    if (got > limit) throw tooLarge(path, limit);
  }
  text.resize(got);
  return true;
#else
  struct stat before {};
  if (::lstat(path.c_str(), &before) != 0) {
    if (errno == ENOENT) return false;
    throw std::runtime_error("cannot open " + path + ": " +
                             std::strerror(errno));
  }
  // Checked before opening: a FIFO or device is never opened at all.
  if (!S_ISREG(before.st_mode)) throw notRegular(path, kindOf(before.st_mode));
  const int fd = ::open(
      path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    if (errno == ELOOP) throw notRegular(path, "a symbolic link");
    throw std::runtime_error("cannot open " + path + ": " +
                             std::strerror(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  readDescriptor(fd, path, limit, text);
  return true;
#endif
}

// Creates `path` holding `text` when nothing is at the name, not even a
// link; false, changing nothing, when something is. Raises when it cannot
// create or write the file (a partly written file is removed again).
inline bool createNewFile(const std::string& path, const std::string& text) {
#if defined(_WIN32)
  const std::wstring wide = widePath(path);
  const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      return false;
    }
    throw std::runtime_error("cannot create " + path + ": " + lastErrorText());
  }
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    DWORD chunk = 0;
    const DWORD want =
        static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
    ok = WriteFile(handle, text.data() + done, want, &chunk, nullptr) &&
         chunk > 0;
    done += chunk;
  }
  const std::string reason = ok ? std::string() : lastErrorText();
  ok = CloseHandle(handle) && ok;
  if (!ok) {
    DeleteFileW(wide.c_str());
    throw std::runtime_error("cannot write " + path + ": " + reason);
  }
  return true;
#else
  // O_EXCL with O_CREAT never follows a link, dangling or not.
  const int fd = ::open(
      path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw std::runtime_error("cannot create " + path + ": " +
                             std::strerror(errno));
  }
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    const ssize_t chunk = ::write(fd, text.data() + done, text.size() - done);
    if (chunk < 0 && errno == EINTR) continue;
    ok = chunk > 0;
    if (ok) done += static_cast<std::size_t>(chunk);
  }
  const std::string reason = ok ? std::string() : std::strerror(errno);
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(path.c_str());
    throw std::runtime_error("cannot write " + path + ": " + reason);
  }
  return true;
#endif
}

}  // namespace varn::file
