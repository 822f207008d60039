// The server's TLS credentials in its folder: made by libcups when
// missing, the key kept private, both read (no link followed, nothing but
// a regular file), on the starting thread.
#include <cups/cups.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <optional>

#include "services/ipp/ipp_server_impl.h"
#include "services/service_files.h"

namespace varn::sorvhost::ipp {

namespace {

// The name libcups gives the credentials it makes in the server's folder.
constexpr const char* kCommonName = "localhost";

// The server's folder for its TLS credentials, the services' own kind
// (service_files.h: made when missing, the owner's alone, no link
// followed); nothing, with `error`, when it or a credential file in it is
// a link or not of its kind.
std::optional<varn::file::SafeFolder> credentialsFolder(const std::string& dir,
                                                        std::string& error) {
  try {
    const std::filesystem::path path(dir);
    const std::filesystem::path parent =
        path.has_parent_path() ? path.parent_path() : ".";
    varn::file::SafeFolder folder =
        openServiceFolder(parent, path.filename().string());
    for (const char* suffix : {".crt", ".key"}) {
      const std::string name = std::string(kCommonName) + suffix;
      struct stat info {};
      if (::fstatat(folder.descriptor(), name.c_str(), &info,
                    AT_SYMLINK_NOFOLLOW) == 0 &&
          !S_ISREG(info.st_mode)) {
        error = dir + "/" + name +
                " is not a regular file (a link, a FIFO or another kind)";
        return std::nullopt;
      }
    }
    return folder;
  } catch (const std::exception& e) {
    error = e.what();
    return std::nullopt;
  }
}

}  // namespace

// Makes the self-signed credentials when they are missing and keeps the
// key readable by its owner only (libcups writes it 0644), then reads
// both into the context. The files are opened without following a link
// and without waiting on a FIFO.
bool prepareCredentials(const std::string& dir, TlsCredentials& credentials,
                        std::string& error) {
  std::optional<varn::file::SafeFolder> folder = credentialsFolder(dir, error);
  if (!folder) return false;
  const std::string keyName = std::string(kCommonName) + ".key";
  const std::string certificateName = std::string(kCommonName) + ".crt";
  const std::string key = dir + "/" + keyName;
  struct stat info {};
  if (::fstatat(folder->descriptor(), keyName.c_str(), &info,
                AT_SYMLINK_NOFOLLOW) != 0) {
    const time_t tenYears = std::time(nullptr) + 10 * 365 * 86400;
    if (!cupsMakeServerCredentials(dir.c_str(), kCommonName, 0, nullptr,
                                   tenYears)) {
      error = "libcups cannot make credentials in " + dir + ": " +
              cupsLastErrorString();
      return false;
    }
    folder = credentialsFolder(dir, error);
    if (!folder) return false;
  }
  const int fd = ::openat(folder->descriptor(), keyName.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      ::fchmod(fd, 0600) != 0) {
    error = systemError("cannot keep " + key + " private");
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  constexpr std::size_t kLimit = 256 * 1024;
  try {
    if (!folder->readFile(certificateName, kLimit, credentials.certificate) ||
        !folder->readFile(keyName, kLimit, credentials.key.text())) {
      error = "no " + certificateName + " beside " + key;
      return false;
    }
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

}  // namespace varn::sorvhost::ipp
