// SafeFolder: a folder of a data folder that others may write to, reached
// from a starting folder the caller trusts without following a link at any
// component below it, and the files in it, opened the same way. Anything
// of the wrong kind (a link, dangling or not, a FIFO, a device, a socket, a
// file where a folder belongs or the other way round) is an error naming
// the path; nothing is read, written, created or changed through it, and
// nothing is ever waited on (files are opened non-blocking and checked
// before they are opened; a lock is tried, never waited for).
//
// Off Windows every operation works on the folder's open descriptor
// (openat, mkdirat, renameat, unlinkat), so a link planted after the folder
// was opened cannot redirect it. On Windows each component is checked for
// a reparse point before it is used.
//
// Header-only, like regular_file.h, so that the host, its services and the
// stand-ins share one helper without one more library. Every function
// raises std::runtime_error, its text naming the path and the reason with
// no prefix of the caller's. A SafeFolder is movable, not copyable; its
// member functions may be called from any thread, one object at a time.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "varn/regular_file.h"

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varn::file {

// "<path> is a symbolic link, not a folder; it is left as it is".
inline std::runtime_error notFolder(const std::string& path,
                                    const std::string& kind) {
  return std::runtime_error(path + " is " + kind +
                            ", not a folder; it is left as it is");
}

// A lock held on a file of a SafeFolder until release() or destruction.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { release(); }
  FileLock(FileLock&& other) noexcept { *this = std::move(other); }
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      release();
#if defined(_WIN32)
      std::swap(handle_, other.handle_);
#else
      std::swap(fd_, other.fd_);
#endif
    }
    return *this;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const {
#if defined(_WIN32)
    return handle_ != INVALID_HANDLE_VALUE;
#else
    return fd_ >= 0;
#endif
  }
  void release() {
#if defined(_WIN32)
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
#else
    if (fd_ >= 0) ::close(fd_);  // closing drops the flock
    fd_ = -1;
#endif
  }

 private:
  friend class SafeFolder;
#if defined(_WIN32)
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
};

class SafeFolder {
 public:
  using Made = std::function<void(const std::string& path)>;

  SafeFolder() = default;
  ~SafeFolder() { close(); }
  SafeFolder(SafeFolder&& other) noexcept { *this = std::move(other); }
  SafeFolder& operator=(SafeFolder&& other) noexcept {
    if (this != &other) {
      close();
      path_ = std::move(other.path_);
#if !defined(_WIN32)
      std::swap(fd_, other.fd_);
#endif
    }
    return *this;
  }
  SafeFolder(const SafeFolder&) = delete;
  SafeFolder& operator=(const SafeFolder&) = delete;

  // Opens `root` as it is given (the caller's starting point: a link in it
  // is the caller's own choice) and then each component of `relative`
  // ('/'-separated; ".." is refused) without following a link. With
  // `create`, a missing folder is made with `mode` (before the umask) and
  // `made` hears its path; a missing root is made too, with its parents.
  static SafeFolder open(const std::string& root,
                         const std::string& relative = std::string(),
                         bool create = false, unsigned mode = 0755,
                         const Made& made = Made()) {
    SafeFolder top;
    top.path_ = root;
#if defined(_WIN32)
    std::error_code ec;
    if (!std::filesystem::exists(root, ec) && create) {
      std::filesystem::create_directories(root, ec);
      if (ec) throw cannot("create", root, ec.message());
      if (made) made(root);
    }
    top.checkFolder(root);
#else
    top.fd_ = ::open(root.c_str(), kDirFlags);
    if (top.fd_ < 0 && errno == ENOENT && create) {
      std::error_code ec;
      std::filesystem::create_directories(root, ec);
      if (ec) throw cannot("create", root, ec.message());
      if (made) made(root);
      top.fd_ = ::open(root.c_str(), kDirFlags);
    }
    if (top.fd_ < 0) {
      if (errno == ENOTDIR) throw notFolder(root, "not a folder");
      throw cannot("open", root, std::strerror(errno));
    }
#endif
    return relative.empty() ? std::move(top)
                            : top.folder(relative, create, mode, made);
  }

  // The folder `relative` below this one, opened as open() does.
  SafeFolder folder(const std::string& relative, bool create = false,
                    unsigned mode = 0755, const Made& made = Made()) const {
    std::vector<std::string> parts = split(relative);
    SafeFolder at;
    at.path_ = path_;
#if !defined(_WIN32)
    at.fd_ = ::dup(fd_);
    if (at.fd_ < 0) throw cannot("open", path_, std::strerror(errno));
#endif
    for (const std::string& part : parts) at.descend(part, create, mode, made);
    return at;
  }

  const std::string& path() const { return path_; }
#if !defined(_WIN32)
  // The folder's open descriptor, owned by this object.
  int descriptor() const { return fd_; }
#endif
  // The path of `name` in this folder, for messages.
  std::string pathOf(const std::string& name) const {
    if (path_.empty() || path_.back() == '/' || path_.back() == '\\') {
      return path_ + name;
    }
#if defined(_WIN32)
    return path_ + "\\" + name;
#else
    return path_ + "/" + name;
#endif
  }

  // Reads the whole of the regular file `name` into `text`. False, with
  // `text` empty, when nothing is at the name; raises for anything but a
  // regular file, for a file of more than `limit` bytes, and when it cannot
  // be read.
  bool readFile(const std::string& name, std::size_t limit,
                std::string& text) const {
    checkName(name);
#if defined(_WIN32)
    return readRegularFile(pathOf(name), limit, text);
#else
    text.clear();
    if (!kindIsRegular(name)) return false;
    const int fd = ::openat(fd_, name.c_str(), kFileFlags | O_RDONLY);
    if (fd < 0) {
      if (errno == ENOENT) return false;
      throw openError(name);
    }
    Descriptor closer{fd};
    readDescriptor(fd, pathOf(name), limit, text);
    return true;
#endif
  }

  // Creates the file `name` holding `text` when nothing is at the name,
  // not even a link; false, changing nothing, when something is. A partly
  // written file is removed again.
  bool createFile(const std::string& name, const std::string& text,
                  unsigned mode = 0644) const {
    checkName(name);
#if defined(_WIN32)
    (void)mode;
    return createNewFile(pathOf(name), text);
#else
    const int fd = ::openat(
        fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
        static_cast<mode_t>(mode));
    if (fd < 0) {
      if (errno == EEXIST) return false;
      throw cannot("create", pathOf(name), std::strerror(errno));
    }
    std::string reason = writeAll(fd, text, false);
    if (::close(fd) != 0 && reason.empty()) reason = std::strerror(errno);
    if (!reason.empty()) {
      ::unlinkat(fd_, name.c_str(), 0);
      throw cannot("write", pathOf(name), reason);
    }
    return true;
#endif
  }

  // Replaces the regular file `name` (or creates it) with one holding
  // `text`, by writing a temporary file beside it and renaming it over the
  // name, so that a reader sees the old or the new whole. With `durable`,
  // the new file and then the folder are synced before it returns: a
  // crash after it returned keeps the new content. Something at the name
  // that is not a regular file is refused and left as it is.
  void replaceFile(const std::string& name, const std::string& text,
                   unsigned mode = 0644, bool durable = true) const {
    checkName(name);
    const std::string temporary = "." + name + ".new";
#if defined(_WIN32)
    (void)mode;
    checkReplaceable(pathOf(name));
    const std::wstring wideTemp = widePath(pathOf(temporary));
    DeleteFileW(wideTemp.c_str());
    const HANDLE handle =
        CreateFileW(wideTemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      throw cannot("create", pathOf(temporary), lastErrorText());
    }
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < text.size()) {
      DWORD chunk = 0;
      const DWORD want = static_cast<DWORD>(
          std::min<std::size_t>(text.size() - done, 1u << 20));
      ok = WriteFile(handle, text.data() + done, want, &chunk, nullptr) &&
           chunk > 0;
      done += chunk;
    }
    if (ok && durable) ok = FlushFileBuffers(handle) != 0;
    const std::string reason = ok ? std::string() : lastErrorText();
    ok = CloseHandle(handle) && ok;
    if (!ok) {
      DeleteFileW(wideTemp.c_str());
      throw cannot("write", pathOf(name), reason);
    }
    if (!MoveFileExW(wideTemp.c_str(), widePath(pathOf(name)).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      const std::string why = lastErrorText();
      DeleteFileW(wideTemp.c_str());
      throw cannot("replace", pathOf(name), why);
    }
#else
    kindIsRegular(name);
    // A temporary left by a crash is ours to replace, but only as a file.
    if (kindIsRegular(temporary)) ::unlinkat(fd_, temporary.c_str(), 0);
    const int fd =
        ::openat(fd_, temporary.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 static_cast<mode_t>(mode));
    if (fd < 0) {
      throw cannot("create", pathOf(temporary), std::strerror(errno));
    }
    std::string reason = writeAll(fd, text, durable);
    if (::close(fd) != 0 && reason.empty()) reason = std::strerror(errno);
    if (reason.empty() &&
        ::renameat(fd_, temporary.c_str(), fd_, name.c_str()) != 0) {
      reason = std::strerror(errno);
    }
    if (!reason.empty()) {
      ::unlinkat(fd_, temporary.c_str(), 0);
      throw cannot("write", pathOf(name), reason);
    }
    if (durable && ::fsync(fd_) != 0) {
      throw std::runtime_error(pathOf(name) +
                               " is written but may not be durable: cannot "
                               "sync its folder: " +
                               std::strerror(errno));
    }
#endif
  }

  // Removes the regular file `name`; false when nothing is at the name.
  // Anything else there is refused and left as it is.
  bool removeFile(const std::string& name) const {
    checkName(name);
#if defined(_WIN32)
    const std::string path = pathOf(name);
    const DWORD attributes = GetFileAttributesW(widePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    checkReplaceable(path);
    if (!DeleteFileW(widePath(path).c_str())) {
      throw cannot("remove", path, lastErrorText());
    }
    return true;
#else
    if (!kindIsRegular(name)) return false;
    if (::unlinkat(fd_, name.c_str(), 0) != 0) {
      if (errno == ENOENT) return false;
      throw cannot("remove", pathOf(name), std::strerror(errno));
    }
    return true;
#endif
  }

  // Makes the folder readable, writable and searchable by its owner alone
  // (off Windows; there the folder keeps the rights it inherits).
  void restrictToOwner() const {
#if !defined(_WIN32)
    if (::fchmod(fd_, 0700) != 0) {
      throw cannot("restrict the rights of", path_, std::strerror(errno));
    }
#endif
  }

  // Takes the exclusive lock of the regular file `name`, made (empty, the
  // owner's alone) when missing, without waiting: false when another
  // process holds it.
  bool tryLock(const std::string& name, FileLock& lock) const {
    checkName(name);
    lock.release();
#if defined(_WIN32)
    const std::string path = pathOf(name);
    checkReplaceable(path);
    const HANDLE handle = CreateFileW(
        widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      throw cannot("open", path, lastErrorText());
    }
    OVERLAPPED at{};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                    0, 1, 0, &at)) {
      CloseHandle(handle);
      return false;
    }
    lock.handle_ = handle;
    return true;
#else
    // Checked before it is opened: a FIFO there is never opened at all.
    kindIsRegular(name);
    const int fd =
        ::openat(fd_, name.c_str(), kFileFlags | O_RDWR | O_CREAT, 0600);
    if (fd < 0) throw openError(name);
    Descriptor closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw openError(name);
    if (!S_ISREG(info.st_mode)) {
      throw notRegular(pathOf(name), kindOf(info.st_mode));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return false;
      throw cannot("lock", pathOf(name), std::strerror(errno));
    }
    lock.fd_ = closer.release();
    return true;
#endif
  }

  // The names in the folder (not "." and ".."), none of them followed.
  std::vector<std::string> names() const {
    std::vector<std::string> result;
#if defined(_WIN32)
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ec)) {
      result.push_back(entry.path().filename().string());
    }
    if (ec) throw cannot("list", path_, ec.message());
#else
    const int fd = ::openat(fd_, ".", kDirFlags);
    if (fd < 0) throw cannot("list", path_, std::strerror(errno));
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      throw cannot("list", path_, std::strerror(errno));
    }
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") result.push_back(name);
    }
    ::closedir(dir);
#endif
    return result;
  }

 private:
  static std::runtime_error cannot(const std::string& what,
                                   const std::string& path,
                                   const std::string& reason) {
    return std::runtime_error("cannot " + what + " " + path + ": " + reason);
  }

  // One component: no separator, not "." or "..", not empty.
  void checkName(const std::string& name) const {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\") != std::string::npos) {
      throw std::runtime_error("\"" + name + "\" in " + path_ +
                               " is not a plain name");
    }
  }

  std::vector<std::string> split(const std::string& relative) const {
    std::vector<std::string> parts;
    std::string part;
    for (std::size_t i = 0; i <= relative.size(); ++i) {
      const char c = i < relative.size() ? relative[i] : '/';
      if (c != '/' && c != '\\') {
        part += c;
        continue;
      }
      if (part == "..") {
        throw std::runtime_error("\"" + relative + "\" climbs out of " + path_);
      }
      if (!part.empty() && part != ".") parts.push_back(part);
      part.clear();
    }
    return parts;
  }

#if defined(_WIN32)
  void close() {}

  void checkFolder(const std::string& path) const {
    const DWORD attributes = GetFileAttributesW(widePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      throw cannot("open", path, lastErrorText());
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      throw notFolder(path, "a symbolic link or other reparse point");
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      throw notFolder(path, "a file");
    }
  }

  // Nothing at `path`, or a regular file that is no reparse point.
  static void checkReplaceable(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(widePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      throw notRegular(path, "a symbolic link or other reparse point");
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      throw notRegular(path, "a directory");
    }
  }

  void descend(const std::string& part, bool create, unsigned mode,
               const Made& made) {
    (void)mode;
    const std::string next = pathOf(part);
    if (create &&
        GetFileAttributesW(widePath(next).c_str()) == INVALID_FILE_ATTRIBUTES &&
        (GetLastError() == ERROR_FILE_NOT_FOUND ||
         GetLastError() == ERROR_PATH_NOT_FOUND)) {
      if (!CreateDirectoryW(widePath(next).c_str(), nullptr) &&
          GetLastError() != ERROR_ALREADY_EXISTS) {
        throw cannot("create", next, lastErrorText());
      }
      if (made) made(next);
    }
    checkFolder(next);
    path_ = next;
  }
#else
  static constexpr int kDirFlags =
      O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
  static constexpr int kFileFlags =
      O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

  struct Descriptor {
    int fd;
    ~Descriptor() {
      if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
  };

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::runtime_error openError(const std::string& name) const {
    if (errno == ELOOP) return notRegular(pathOf(name), "a symbolic link");
    return cannot("open", pathOf(name), std::strerror(errno));
  }

  // Whether a regular file is at `name` (false: nothing is); anything
  // else there raises.
  bool kindIsRegular(const std::string& name) const {
    struct stat info {};
    if (::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return false;
      throw cannot("open", pathOf(name), std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
      throw notRegular(pathOf(name), kindOf(info.st_mode));
    }
    return true;
  }

  void descend(const std::string& part, bool create, unsigned mode,
               const Made& made) {
    const std::string next = pathOf(part);
    int fd = ::openat(fd_, part.c_str(), kDirFlags | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(fd_, part.c_str(), static_cast<mode_t>(mode)) == 0) {
        if (made) made(next);
      } else if (errno != EEXIST) {
        throw cannot("create", next, std::strerror(errno));
      }
      fd = ::openat(fd_, part.c_str(), kDirFlags | O_NOFOLLOW);
    }
    if (fd < 0) {
      const int error = errno;
      struct stat info {};
      if ((error == ENOTDIR || error == ELOOP) &&
          ::fstatat(fd_, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        throw notFolder(next, S_ISREG(info.st_mode) ? std::string("a file")
                                                    : kindOf(info.st_mode));
      }
      throw cannot("open", next, std::strerror(error));
    }
    ::close(fd_);
    fd_ = fd;
    path_ = next;
  }

  // Writes all of `text` to `fd` (and syncs it with `sync`); the reason it
  // could not, or empty.
  static std::string writeAll(int fd, const std::string& text, bool sync) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t chunk = ::write(fd, text.data() + done, text.size() - done);
      if (chunk < 0 && errno == EINTR) continue;
      if (chunk <= 0) return std::strerror(chunk < 0 ? errno : ENOSPC);
      done += static_cast<std::size_t>(chunk);
    }
    if (sync && ::fsync(fd) != 0) return std::strerror(errno);
    return std::string();
  }

  int fd_ = -1;
#endif

  std::string path_;
};

}  // namespace varn::file
