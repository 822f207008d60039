// The store's file on disk: the writers' lock, reading and appending
// without following links, and replacing the file atomically.
#include "store_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "store_format.h"
#include "store_seams.h"
#include "varn/private_file.h"
#include "varn/regular_file.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velk::detail {
namespace {

// Folder flushes that are to fail still (velk::testing::failFolderSyncs).
std::atomic<int> gFailingSyncs{0};

std::string systemError(const std::string& what, const std::string& path) {
#if defined(_WIN32)
  return "velk: " + what + " " + path + ": " + varn::file::lastErrorText();
#else
  return "velk: " + what + " " + path + ": " + std::strerror(errno);
#endif
}

std::string lockPath(const std::string& storePath) {
  return storePath + ".lock";
}

// Temporary files are "<store>.tmp-" and six more characters.
constexpr char kTemporaryInfix[] = ".tmp-";
constexpr std::size_t kTemporaryTail = 6;

// Removes the temporary files of writers that died before their rename.
// Only a writer holding the lock makes one, so with the lock held every one
// found is stale. A name that is not a file is left alone.
void removeStaleTemporaries(const std::string& path) {
  const std::filesystem::path store(path);
  const std::string prefix = store.filename().string() + kTemporaryInfix;
  std::error_code ec;
  const std::filesystem::path folder =
      store.has_parent_path() ? store.parent_path() : ".";
  std::filesystem::directory_iterator it(folder, ec), end;
  // Bounded: a folder that lists without end is left alone after this many.
  for (int seen = 0; !ec && it != end && seen < 100000;
       it.increment(ec), ++seen) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + kTemporaryTail ||
        name.compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    std::error_code type;
    const auto status = it->symlink_status(type);
    if (!type && !std::filesystem::is_directory(status)) {
      std::error_code removed;
      std::filesystem::remove(it->path(), removed);
    }
  }
}

// The time of the last change of the folder of `path` and the time now, in
// the system's units of file times; false when the folder cannot be looked
// at.
bool folderTimes(const std::string& path, std::int64_t& changed,
                 std::int64_t& now) {
  const std::filesystem::path store(path);
  const std::string folder =
      store.has_parent_path() ? store.parent_path().string() : ".";
#if defined(_WIN32)
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(varn::file::widePath(folder).c_str(),
                            GetFileExInfoStandard, &data)) {
    return false;
  }
  FILETIME clock{};
  GetSystemTimeAsFileTime(&clock);
  const auto units = [](const FILETIME& time) {
    return static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
        time.dwLowDateTime);
  };
  changed = units(data.ftLastWriteTime);
  now = units(clock);
  return true;
#else
  struct stat info {};
  struct timespec clock {};
  if (::lstat(folder.c_str(), &info) != 0 ||
      ::clock_gettime(CLOCK_REALTIME, &clock) != 0) {
    return false;
  }
  changed = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
            info.st_mtim.tv_nsec;
  now = static_cast<std::int64_t>(clock.tv_sec) * 1000000000 + clock.tv_nsec;
  return true;
#endif
}

// How long after a change of the folder it is looked through at every
// write: the steps of the file system's clock are a few milliseconds.
#if defined(_WIN32)
constexpr std::int64_t kRecent = 500000;  // 50 ms in 100 ns units
#else
constexpr std::int64_t kRecent = 50000000;  // 50 ms in nanoseconds
#endif

#if defined(_WIN32)
// A security descriptor that lets the current user, and nobody else, at a
// file (shared with the host's owner-only files).
using OwnerOnly = varn::file::OwnerOnlyAccess;

// A name no other writer uses: the process, a count and the clock.
std::string temporaryName(const std::string& path, unsigned attempt) {
  static std::atomic<unsigned> count{0};
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned long long seed =
      (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
      (static_cast<unsigned long long>(GetTickCount64()) << 8) ^
      count.fetch_add(1) ^ (static_cast<unsigned long long>(attempt) << 48);
  std::string name = path + kTemporaryInfix;
  for (std::size_t i = 0; i < kTemporaryTail; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    name += digits[(seed >> 33) % 36];
  }
  return name;
}

// Writes `text` to a new temporary file beside `path`, owner-only; returns
// its name.
std::string writeTemporary(const std::string& path, const std::string& text) {
  OwnerOnly owner;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string name = temporaryName(path, attempt);
    const std::wstring wide = varn::file::widePath(name);
    const HANDLE handle = CreateFileW(
        wide.c_str(), GENERIC_WRITE, 0, owner.attributes(), CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      throw std::runtime_error(systemError("cannot create", name));
    }
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < text.size()) {
      DWORD chunk = 0;
      ok = WriteFile(handle, text.data() + done,
                     static_cast<DWORD>(text.size() - done), &chunk, nullptr) &&
           chunk > 0;
      done += chunk;
    }
    ok = ok && FlushFileBuffers(handle);
    const std::string error = ok ? "" : systemError("cannot write", name);
    ok = CloseHandle(handle) && ok;
    if (!ok) {
      DeleteFileW(wide.c_str());
      throw std::runtime_error(error.empty() ? systemError("cannot write", name)
                                             : error);
    }
    return name;
  }
  throw std::runtime_error("velk: cannot find a free temporary name beside " +
                           path);
}

void replace(const std::string& temporary, const std::string& path) {
  const std::wstring from = varn::file::widePath(temporary);
  const std::wstring to = varn::file::widePath(path);
  // A reader that has the file open for a moment (they take no lock) can
  // make the replacement fail: tried again for up to about a second.
  bool moved = false;
  for (int attempt = 0; !moved && attempt < 100; ++attempt) {
    moved = MoveFileExW(from.c_str(), to.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    const DWORD error = moved ? ERROR_SUCCESS : GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
      break;
    }
    Sleep(10);
  }
  if (!moved) {
    const std::string error = systemError("cannot replace", path);
    DeleteFileW(from.c_str());
    throw std::runtime_error(error);
  }
}
#else
std::string writeTemporary(const std::string& path, const std::string& text) {
  std::string name = path + kTemporaryInfix + std::string(kTemporaryTail, 'X');
  // Created exclusively (O_EXCL never follows a link), mode 0600.
  const int fd = ::mkostemp(&name[0], O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(systemError("cannot create", name));
  // The umask never widens 0600, but a later chmod of the folder's files
  // must not matter either: set it on the file itself.
  bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
  const char* data = text.data();
  std::size_t left = text.size();
  while (ok && left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    ok = written > 0;
    if (ok) {
      data += written;
      left -= static_cast<std::size_t>(written);
    }
  }
  ok = ok && ::fsync(fd) == 0;
  std::string error = ok ? "" : systemError("cannot write", name);
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = systemError("cannot write", name);
  }
  if (!ok) {
    ::unlink(name.c_str());
    throw std::runtime_error(error);
  }
  return name;
}

// Flushes the folder open at `fd`; false (errno set) when that fails.
// VELK_FAIL_FOLDER_SYNC=1 in the environment makes every flush fail, for a
// test that runs a program on the store (the seam reaches only its own
// process).
bool syncFolder(int fd) {
  int failing = gFailingSyncs.load();
  while (failing > 0 &&
         !gFailingSyncs.compare_exchange_weak(failing, failing - 1)) {
  }
  const char* always = std::getenv("VELK_FAIL_FOLDER_SYNC");
  if (failing > 0 || (always != nullptr && std::string(always) == "1")) {
    errno = EIO;
    return false;
  }
  return ::fsync(fd) == 0;
}

// VELK_SLOW_FLUSH_MS=N in the environment makes every flush of an append
// last N milliseconds more, as on a slow disk: for a test that kills a
// program on the store while it writes (the seam reaches only its own
// process). At most 10 s.
void slowDisk() {
  static const long delay = [] {
    const char* text = std::getenv("VELK_SLOW_FLUSH_MS");
    const long ms = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return ms > 0 && ms <= 10000 ? ms : 0L;
  }();
  if (delay > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
}

void replace(const std::string& temporary, const std::string& path) {
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string error = systemError("cannot replace", path);
    ::unlink(temporary.c_str());
    throw std::runtime_error(error);
  }
  // The rename itself lasts only once the folder is on disk.
  const std::filesystem::path store(path);
  const std::string folder =
      store.has_parent_path() ? store.parent_path().string() : ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool ok = fd >= 0 && syncFolder(fd);
  const std::string error =
      ok ? "" : systemError("cannot sync the folder", folder);
  if (fd >= 0) ::close(fd);
  if (!ok) {
    throw NotDurable(error + "; the value is stored in " + path +
                     " but may not be durable: a crash of the system may "
                     "lose it");
  }
}
#endif

std::runtime_error refused(const std::runtime_error& error) {
  return std::runtime_error(std::string("velk: ") + error.what());
}

}  // namespace

#if defined(_WIN32)
namespace {

FileStamp stampOfHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
  FileStamp stamp;
  stamp.exists = true;
  stamp.device = info.dwVolumeSerialNumber;
  stamp.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                info.nFileIndexLow;
  stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
               info.nFileSizeLow;
  stamp.modified = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime);
  (void)handle;
  return stamp;
}

// Refuses a reparse point or a folder at `path` before it is opened; false
// when nothing is there.
bool lookBeforeOpening(const std::string& path) {
  const DWORD attributes =
      GetFileAttributesW(varn::file::widePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return false;
    }
    throw std::runtime_error(systemError("cannot open", path));
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    throw refused(
        varn::file::notRegular(path, "a symbolic link or other reparse point"));
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    throw refused(varn::file::notRegular(path, "a directory"));
  }
  return true;
}

// The file's information, once it is open; raises for anything but a
// plain file on a disk.
BY_HANDLE_FILE_INFORMATION plainFileInfo(HANDLE handle,
                                         const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    throw refused(varn::file::notRegular(path, "not a plain file"));
  }
  return info;
}

bool seek(HANDLE handle, std::uint64_t offset) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(handle, at, nullptr, FILE_BEGIN);
}

}  // namespace

FileStamp stampOf(const std::string& path) {
  const std::wstring wide = varn::file::widePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return FileStamp();
    }
    throw std::runtime_error(systemError("cannot look at", path));
  }
  FileStamp stamp;
  stamp.exists = true;
  if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
    return stamp;  // refused by the read that follows
  }
  // Opened for its attributes only: no read, no wait.
  const HANDLE handle = CreateFileW(
      wide.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return FileStamp();
    throw std::runtime_error(systemError("cannot look at", path));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(handle, &info);
  if (ok) stamp = stampOfHandle(handle, info);
  CloseHandle(handle);
  if (!ok) throw std::runtime_error(systemError("cannot look at", path));
  return stamp;
}

StoreLock::StoreLock(const std::string& storePath) {
  const std::string path = lockPath(storePath);
  lookBeforeOpening(path);
  OwnerOnly owner;
  const std::wstring wide = varn::file::widePath(path);
  const HANDLE handle = CreateFileW(
      wide.c_str(), GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      owner.attributes(), OPEN_ALWAYS,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw std::runtime_error(systemError("cannot open the lock file", path));
  }
  try {
    plainFileInfo(handle, path);
  } catch (...) {
    CloseHandle(handle);
    throw;
  }
  OVERLAPPED whole{};
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD,
                  &whole)) {
    const std::string error = systemError("cannot lock", path);
    CloseHandle(handle);
    throw std::runtime_error(error);
  }
  handle_ = handle;
}

StoreLock::~StoreLock() {
  OVERLAPPED whole{};
  UnlockFileEx(handle_, 0, MAXDWORD, MAXDWORD, &whole);
  CloseHandle(handle_);
}

StoreFile::~StoreFile() { close(); }

void StoreFile::close() {
  if (handle_ != nullptr) CloseHandle(handle_);
  handle_ = nullptr;
}

bool StoreFile::open(const std::string& path, bool forWriting) {
  path_ = path;
  if (!lookBeforeOpening(path)) return false;
  const HANDLE handle = CreateFileW(
      varn::file::widePath(path).c_str(),
      GENERIC_READ | (forWriting ? GENERIC_WRITE : 0),
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return false;
    throw std::runtime_error(systemError("cannot open", path));
  }
  handle_ = handle;
  BY_HANDLE_FILE_INFORMATION info = plainFileInfo(handle, path);
  stamp_ = stampOfHandle(handle, info);
  if (stamp_.size > kMaxFileBytes) {
    throw refused(varn::file::tooLarge(path, kMaxFileBytes));
  }
  return true;
}

FileStamp StoreFile::restamp() {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle_, &info)) {
    throw std::runtime_error(systemError("cannot look at", path_));
  }
  stamp_ = stampOfHandle(handle_, info);
  return stamp_;
}

std::size_t StoreFile::readAt(std::uint64_t offset, char* data,
                              std::size_t size) {
  DWORD chunk = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
  if (!seek(handle_, offset) ||
      !ReadFile(handle_, data, want, &chunk, nullptr)) {
    throw std::runtime_error(systemError("cannot read", path_));
  }
  return chunk;
}

void StoreFile::appendAt(std::uint64_t offset, const std::string& text) {
  bool ok = seek(handle_, offset) && SetEndOfFile(handle_);
  std::size_t done = 0;
  while (ok && done < text.size()) {
    DWORD chunk = 0;
    ok = WriteFile(handle_, text.data() + done,
                   static_cast<DWORD>(text.size() - done), &chunk, nullptr) &&
         chunk > 0;
    done += chunk;
  }
  ok = ok && FlushFileBuffers(handle_);
  if (!ok) {
    const std::string error = systemError("cannot write", path_);
    if (seek(handle_, offset)) SetEndOfFile(handle_);
    throw std::runtime_error(error);
  }
}
#else
namespace {

FileStamp stampOfStat(const struct stat& info) {
  FileStamp stamp;
  stamp.exists = true;
  stamp.device = static_cast<std::uint64_t>(info.st_dev);
  stamp.inode = static_cast<std::uint64_t>(info.st_ino);
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  stamp.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                   info.st_mtim.tv_nsec;
  return stamp;
}

// Refuses anything but a regular file at `path` before it is opened, so
// that a FIFO or device is never opened at all; false when nothing is there.
bool lookBeforeOpening(const std::string& path) {
  struct stat before {};
  if (::lstat(path.c_str(), &before) != 0) {
    if (errno == ENOENT) return false;
    throw std::runtime_error(systemError("cannot open", path));
  }
  if (!S_ISREG(before.st_mode)) {
    throw refused(
        varn::file::notRegular(path, varn::file::kindOf(before.st_mode)));
  }
  return true;
}

// Opens `path` without following a link or waiting, and checks that what
// was opened is a regular file; -1 when nothing is there.
int openRegular(const std::string& path, int flags, struct stat& info) {
  const int fd = ::open(path.c_str(),
                        flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
  if (fd < 0) {
    if (errno == ENOENT) return -1;
    if (errno == ELOOP) {
      throw refused(varn::file::notRegular(path, "a symbolic link"));
    }
    throw std::runtime_error(systemError("cannot open", path));
  }
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const bool known = ::fstat(fd, &info) == 0;
    ::close(fd);
    // Replaced between the two looks: whatever is there now.
    throw refused(varn::file::notRegular(
        path, known ? varn::file::kindOf(info.st_mode) : "unknown"));
  }
  return fd;
}

}  // namespace

FileStamp stampOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return FileStamp();
    throw std::runtime_error(systemError("cannot look at", path));
  }
  return stampOfStat(info);
}

StoreLock::StoreLock(const std::string& storePath) {
  const std::string path = lockPath(storePath);
  lookBeforeOpening(path);
  struct stat info {};
  fd_ = openRegular(path, O_RDWR | O_CREAT, info);
  if (fd_ < 0) {
    errno = ENOENT;
    throw std::runtime_error(systemError("cannot open the lock file", path));
  }
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const std::string error = systemError("cannot lock", path);
    ::close(fd_);
    throw std::runtime_error(error);
  }
}

StoreLock::~StoreLock() {
  // Closing the only descriptor releases the lock.
  ::close(fd_);
}

StoreFile::~StoreFile() { close(); }

void StoreFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool StoreFile::open(const std::string& path, bool forWriting) {
  path_ = path;
  if (!lookBeforeOpening(path)) return false;
  struct stat info {};
  fd_ = openRegular(path, forWriting ? O_RDWR : O_RDONLY, info);
  if (fd_ < 0) return false;
  stamp_ = stampOfStat(info);
  if (stamp_.size > kMaxFileBytes) {
    throw refused(varn::file::tooLarge(path, kMaxFileBytes));
  }
  // Owner-only, whatever made the file wider meanwhile.
  if (forWriting && (info.st_mode & 077) != 0 &&
      ::fchmod(fd_, S_IRUSR | S_IWUSR) != 0) {
    throw std::runtime_error(systemError("cannot make owner-only", path));
  }
  return true;
}

FileStamp StoreFile::restamp() {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    throw std::runtime_error(systemError("cannot look at", path_));
  }
  stamp_ = stampOfStat(info);
  return stamp_;
}

std::size_t StoreFile::readAt(std::uint64_t offset, char* data,
                              std::size_t size) {
  for (;;) {
    const ssize_t chunk = ::pread(fd_, data, size, static_cast<off_t>(offset));
    if (chunk < 0 && errno == EINTR) continue;
    if (chunk < 0) throw std::runtime_error(systemError("cannot read", path_));
    return static_cast<std::size_t>(chunk);
  }
}

void StoreFile::appendAt(std::uint64_t offset, const std::string& text) {
  const off_t at = static_cast<off_t>(offset);
  // A torn change of a writer killed in its append goes first.
  bool ok = stamp_.size == offset || ::ftruncate(fd_, at) == 0;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t written =
        ::pwrite(fd_, text.data() + done, text.size() - done, at + done);
    if (written < 0 && errno == EINTR) continue;
    ok = written > 0;
    if (ok) done += static_cast<std::size_t>(written);
  }
  ok = ok && ::fdatasync(fd_) == 0;
  if (!ok) {
    const std::string error = systemError("cannot write", path_);
    [[maybe_unused]] const int cut = ::ftruncate(fd_, at);
    throw std::runtime_error(error);
  }
  slowDisk();
}
#endif

std::string StoreFile::readFrom(std::uint64_t offset) {
  std::string text;
  // One byte more than expected shows a file that grew meanwhile.
  text.resize(static_cast<std::size_t>(
      stamp_.size > offset ? stamp_.size - offset + 1 : 1));
  std::size_t got = 0;
  for (;;) {
    const std::size_t chunk =
        readAt(offset + got, &text[got], text.size() - got);
    if (chunk == 0) break;
    got += chunk;
    if (offset + got > kMaxFileBytes) {
      throw refused(varn::file::tooLarge(path_, kMaxFileBytes));
    }
    if (got == text.size()) text.resize(text.size() + 4096);
  }
  text.resize(got);
  return text;
}

void removeStaleTemporaries(const std::string& path, std::int64_t& seen) {
  std::int64_t changed = 0;
  std::int64_t now = 0;
  const bool known = folderTimes(path, changed, now);
  if (known && seen != 0 && changed == seen) return;
  removeStaleTemporaries(path);
  // A folder changed just now may change again within the same step of
  // its clock: looked through again next time.
  seen = known && now - changed > kRecent ? changed : 0;
}

void saveFile(const std::string& path, const std::string& text) {
  if (text.size() > kMaxFileBytes) {
    throw std::runtime_error("velk: cannot write " + path +
                             ": the store would be larger than its limit of " +
                             std::to_string(kMaxFileBytes) + " bytes");
  }
  removeStaleTemporaries(path);
  replace(writeTemporary(path, text), path);
}

}  // namespace velk::detail

namespace velk::testing {

void failFolderSyncs(int count) { velk::detail::gFailingSyncs.store(count); }

}  // namespace velk::testing
