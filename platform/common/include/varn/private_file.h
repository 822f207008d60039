// Writing a file that only its owner may read (it may hold stored keys):
// the text goes to a new file beside the name, created exclusively (so
// never through a link) and readable and writable by the owner alone, which
// is flushed and then renamed over the name. Readers see the old file or
// the whole new one, never a part.
//
// Header-only, beside regular_file.h. Raises std::runtime_error; its text
// names the path and the reason and carries no prefix of the caller's.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "varn/regular_file.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varn::file {

#if defined(_WIN32)
// A security descriptor that lets the current user, and nobody else, at a
// file; it does not inherit the folder's entries.
class OwnerOnlyAccess {
 public:
  OwnerOnlyAccess() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      throw std::runtime_error("cannot read the user of the process: " +
                               lastErrorText());
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const bool ok = size > 0 && GetTokenInformation(token, TokenUser,
                                                    user_.data(), size, &size);
    CloseHandle(token);
    if (!ok) {
      throw std::runtime_error("cannot read the user of the process: " +
                               lastErrorText());
    }
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    const DWORD aclSize =
        sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    acl_.resize((aclSize + sizeof(DWORD) - 1) / sizeof(DWORD));
    ACL* acl = reinterpret_cast<ACL*>(acl_.data());
    if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !InitializeSecurityDescriptor(&descriptor_,
                                      SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED,
                                      SE_DACL_PROTECTED)) {
      throw std::runtime_error("cannot make an access list: " +
                               lastErrorText());
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  OwnerOnlyAccess(const OwnerOnlyAccess&) = delete;
  OwnerOnlyAccess& operator=(const OwnerOnlyAccess&) = delete;

  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  std::vector<unsigned char> user_;
  std::vector<DWORD> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};
#endif

// Replaces `path` by a file holding `text`, readable and writable by its
// owner alone. Something at the name that is not a regular file (a link,
// a directory, a FIFO, ...) is refused and left as it is; so is a name in a
// folder that does not exist. On a failure the name keeps what it held and
// no temporary file is left.
inline void replacePrivateFile(const std::string& path,
                               const std::string& text) {
#if defined(_WIN32)
  const std::wstring wide = widePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      throw notRegular(path, "a symbolic link or other reparse point");
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      throw notRegular(path, "a directory");
    }
  }
  OwnerOnlyAccess owner;
  static std::atomic<unsigned> count{0};
  std::wstring temporary;
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE;
       ++attempt) {
    temporary =
        widePath(path + ".new-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(count.fetch_add(1)));
    handle = CreateFileW(
        temporary.c_str(), GENERIC_WRITE, 0, owner.attributes(), CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      throw std::runtime_error("cannot create a file beside " + path + ": " +
                               lastErrorText());
    }
  }
  if (handle == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot find a free name beside " + path);
  }
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    DWORD chunk = 0;
    const DWORD want =
        static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
    ok = WriteFile(handle, text.data() + done, want, &chunk, nullptr) &&
         chunk > 0;
    done += chunk;
  }
  ok = ok && FlushFileBuffers(handle);
  std::string reason = ok ? std::string() : lastErrorText();
  ok = CloseHandle(handle) && ok;
  if (ok && !MoveFileExW(temporary.c_str(), wide.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    reason = lastErrorText();
  }
  if (!ok) {
    DeleteFileW(temporary.c_str());
    throw std::runtime_error("cannot write " + path + ": " + reason);
  }
#else
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    throw notRegular(path, kindOf(info.st_mode));
  }
  std::string temporary = path + ".new-XXXXXX";
  // Created exclusively (never through a link), mode 0600 whatever the
  // umask.
  const int fd = ::mkostemp(&temporary[0], O_CLOEXEC);
  if (fd < 0) {
    throw std::runtime_error("cannot create a file beside " + path + ": " +
                             std::strerror(errno));
  }
  bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t chunk = ::write(fd, text.data() + done, text.size() - done);
    if (chunk < 0 && errno == EINTR) continue;
    ok = chunk > 0;
    if (ok) done += static_cast<std::size_t>(chunk);
  }
  ok = ok && ::fsync(fd) == 0;
  std::string reason = ok ? std::string() : std::strerror(errno);
  if (::close(fd) != 0 && ok) {
    ok = false;
    reason = std::strerror(errno);
  }
  // rename() replaces a link that came meanwhile, never what it points at.
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    reason = std::strerror(errno);
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    throw std::runtime_error("cannot write " + path + ": " + reason);
  }
#endif
}

}  // namespace varn::file
