// The service's folder, through a descriptor of the folder itself.
#include "services/wsd/service_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

#include "varn/regular_file.h"

namespace varn::sorvhost::wsd {

namespace {

std::runtime_error systemError(const std::string& what,
                               const std::filesystem::path& path) {
  return std::runtime_error(what + " " + path.string() + ": " +
                            std::strerror(errno));
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens `name` in `dir` for reading without following a link or waiting on
// a FIFO; -1 with errno ENOENT when nothing is there.
int openRegular(int dir, const std::string& name,
                const std::filesystem::path& path) {
  struct stat before {};
  if (::fstatat(dir, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return -1;
    throw systemError("cannot open", path);
  }
  if (!S_ISREG(before.st_mode)) {
    throw varn::file::notRegular(path.string(),
                                 varn::file::kindOf(before.st_mode));
  }
  const int fd =
      ::openat(dir, name.c_str(),
               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return -1;
    if (errno == ELOOP) {
      throw varn::file::notRegular(path.string(), "a symbolic link");
    }
    throw systemError("cannot open", path);
  }
  return fd;
}

}  // namespace

ServiceFolder::ServiceFolder(const std::filesystem::path& parent,
                             const std::string& name)
    : path_(parent / name) {
  const Fd up{::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (up.fd < 0) throw systemError("cannot open the folder", parent);
  if (::mkdirat(up.fd, name.c_str(), 0700) != 0 && errno != EEXIST) {
    throw systemError("cannot create the folder", path_);
  }
  dir_ = ::openat(up.fd, name.c_str(),
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_ < 0) {
    if (errno == ELOOP || errno == ENOTDIR) {
      struct stat info {};
      const bool seen =
          ::fstatat(up.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
      throw std::runtime_error(
          path_.string() + " is " +
          (seen ? varn::file::kindOf(info.st_mode) : "not a folder") +
          ", not a folder; it is left as it is");
    }
    throw systemError("cannot open the folder", path_);
  }
}

ServiceFolder::~ServiceFolder() {
  if (lock_ >= 0) ::close(lock_);
  if (dir_ >= 0) ::close(dir_);
}

bool ServiceFolder::read(const std::string& name, std::size_t limit,
                         std::string& text) const {
  text.clear();
  const std::filesystem::path path = path_ / name;
  const Fd file{openRegular(dir_, name, path)};
  if (file.fd < 0) return false;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) throw systemError("cannot read", path);
  if (!S_ISREG(info.st_mode)) {
    throw varn::file::notRegular(path.string(),
                                 varn::file::kindOf(info.st_mode));
  }
  if (static_cast<unsigned long long>(info.st_size) > limit) {
    throw varn::file::tooLarge(path.string(), limit);
  }
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw systemError("cannot read", path);
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > limit) throw varn::file::tooLarge(path.string(), limit);
  }
  return true;
}

void ServiceFolder::replace(const std::string& name,
                            const std::string& text) const {
  const std::filesystem::path path = path_ / name;
  std::random_device seed;
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    temporary = "." + name + ".new-" + std::to_string(seed());
    // O_EXCL with O_CREAT never follows a link.
    fd = ::openat(dir_, temporary.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) throw systemError("cannot create", path);
  }
  if (fd < 0) throw systemError("cannot create", path);
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  const int error = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::renameat(dir_, temporary.c_str(), dir_, name.c_str()) != 0) {
    const int saved = ok ? errno : error;
    ::unlinkat(dir_, temporary.c_str(), 0);
    errno = saved;
    throw systemError("cannot write", path);
  }
  // The rename lasts only once the folder is on disk.
  if (::fsync(dir_) != 0) throw systemError("cannot sync", path_);
}

bool ServiceFolder::lock(const std::string& name) {
  const std::filesystem::path path = path_ / name;
  struct stat info {};
  if (::fstatat(dir_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(info.st_mode)) {
    throw varn::file::notRegular(path.string(),
                                 varn::file::kindOf(info.st_mode));
  }
  const int fd =
      ::openat(dir_, name.c_str(),
               O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == ELOOP) {
      throw varn::file::notRegular(path.string(), "a symbolic link");
    }
    throw systemError("cannot open", path);
  }
  // Replaced between the two looks: whatever is there now.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw varn::file::notRegular(path.string(), "not a plain file");
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return false;
    errno = error;
    throw systemError("cannot lock", path);
  }
  if (lock_ >= 0) ::close(lock_);
  lock_ = fd;
  return true;
}

}  // namespace varn::sorvhost::wsd
