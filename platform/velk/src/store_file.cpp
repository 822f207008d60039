// Reading the store's file and replacing it atomically under its lock.
#include "store_file.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "varn/regular_file.h"

#if defined(_WIN32)
#include <atomic>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velk::detail {
namespace {

void appendEscaped(std::string& out, const std::string& text) {
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        out += c;
    }
  }
}

// Undoes appendEscaped; false for a stray backslash or an unknown escape.
bool unescape(const std::string& text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\t') return false;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case '0':
        out += '\0';
        break;
      default:
        return false;
    }
  }
  return true;
}

constexpr char kHeader[] = "# velk store, format 2";
constexpr char kFirstHeader[] = "# velk store";
constexpr char kEndPrefix[] = "# end of store, ";

std::string where(const std::string& path, long line) {
  return "velk: " + path + ":" + std::to_string(line) + ": ";
}

// The message for a store that is damaged at `line`.
std::runtime_error damaged(const std::string& path, long line,
                           const std::string& what) {
  return std::runtime_error(where(path, line) + what +
                            "; the store is damaged and is left as it is");
}

std::string shownKey(const std::string& key) {
  std::string shown = "\"";
  appendEscaped(shown, key);
  return shown + "\"";
}

std::string endLine(std::size_t entries, std::uint32_t checksum) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(checksum));
  return std::string(kEndPrefix) + "entries " + std::to_string(entries) +
         ", checksum " + hex;
}

// Adds one entry, refusing a second one of the same kind and key and a plain
// one for a key that only a secret entry may hold. `lines` remembers where
// each entry stood, for the message.
void addEntry(const std::string& path, long number, char kind,
              const std::string& key, std::string value,
              const SecretRule& mustBeSecret, Contents& contents,
              std::map<std::pair<char, std::string>, long>& lines) {
  if (kind == 'P' && mustBeSecret && mustBeSecret(key)) {
    throw damaged(path, number,
                  "a plain entry for the password key " + shownKey(key) +
                      ", which is only ever stored as its derived key");
  }
  const auto [at, fresh] = lines.emplace(std::make_pair(kind, key), number);
  if (!fresh) {
    throw damaged(path, number,
                  std::string("a second ") +
                      (kind == 'S' ? "secret" : "plain") + " entry for " +
                      shownKey(key) + " (the first is on line " +
                      std::to_string(at->second) + ")");
  }
  (kind == 'S' ? contents.secret : contents.plain)[key] = std::move(value);
}

// The current format: every line is the header, an entry or, last, the end
// line, and each ends with a line feed.
Contents parseCurrent(const std::string& path, const std::string& text,
                      const SecretRule& mustBeSecret) {
  Contents contents;
  std::map<std::pair<char, std::string>, long> lines;
  std::size_t start = std::strlen(kHeader) + 1;
  long number = 1;
  std::size_t entries = 0;
  while (start < text.size()) {
    ++number;
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      throw damaged(path, number,
                    "the file ends in the middle of a line: it was cut short");
    }
    const std::string line = text.substr(start, end - start);
    if (line.compare(0, std::strlen(kEndPrefix), kEndPrefix) == 0) {
      if (end + 1 != text.size()) {
        throw damaged(path, number + 1, "a line after the end line");
      }
      const std::uint32_t checksum = crc32(text.substr(0, start));
      if (line != endLine(entries, checksum)) {
        throw damaged(path, number,
                      "the end line does not match the " +
                          std::to_string(entries) +
                          " entries before it (wrong count or checksum)");
      }
      return contents;
    }
    char kind = 0;
    std::string key;
    std::string value;
    if (!parseLine(line, kind, key, value)) {
      throw damaged(path, number, "not an entry of the store");
    }
    addEntry(path, number, kind, key, std::move(value), mustBeSecret, contents,
             lines);
    ++entries;
    start = end + 1;
  }
  throw damaged(path, number + 1,
                "the end line is missing: the file was cut short");
}

// The first format, as it was read before; only a last line without its end
// and repeated entries, which its writer never made, are refused too.
Contents parseFirst(const std::string& path, const std::string& text,
                    const SecretRule& mustBeSecret) {
  Contents contents;
  std::map<std::pair<char, std::string>, long> lines;
  std::size_t start = 0;
  long number = 0;
  while (start < text.size()) {
    ++number;
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      throw damaged(path, number,
                    "the file ends in the middle of a line: it was cut short");
    }
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // A line end written by a Windows editor.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    char kind = 0;
    std::string key;
    std::string value;
    if (!parseLine(line, kind, key, value)) {
      throw std::runtime_error(where(path, number) +
                               "not an entry of the store");
    }
    addEntry(path, number, kind, key, std::move(value), mustBeSecret, contents,
             lines);
  }
  return contents;
}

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

#if defined(_WIN32)
// A security descriptor that lets the current user, and nobody else, at a
// file; it does not inherit the folder's entries.
class OwnerOnly {
 public:
  OwnerOnly() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      throw std::runtime_error(
          systemError("cannot read the user of", "the process"));
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const bool ok = size > 0 && GetTokenInformation(token, TokenUser,
                                                    user_.data(), size, &size);
    CloseHandle(token);
    if (!ok)
      throw std::runtime_error(
          systemError("cannot read the user of", "the process"));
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
      throw std::runtime_error(
          systemError("cannot make an access list for", "the store"));
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;

  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  std::vector<unsigned char> user_;
  std::vector<DWORD> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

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
  if (!MoveFileExW(from.c_str(), to.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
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
  if (fd < 0) throw std::runtime_error(systemError("cannot sync", folder));
  const bool ok = ::fsync(fd) == 0;
  const std::string error = ok ? "" : systemError("cannot sync", folder);
  ::close(fd);
  if (!ok) throw std::runtime_error(error);
}
#endif

// The CRC-32 table, made once.
const std::uint32_t* crcTable() {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table.data();
}
}  // namespace

std::string formatLine(char kind, const std::string& key,
                       const std::string& value) {
  std::string line(1, kind);
  line += '\t';
  appendEscaped(line, key);
  line += '\t';
  appendEscaped(line, value);
  return line;
}

bool parseLine(const std::string& line, char& kind, std::string& key,
               std::string& value) {
  if (line.size() < 3 || (line[0] != 'P' && line[0] != 'S') ||
      line[1] != '\t') {
    return false;
  }
  const auto tab = line.find('\t', 2);
  if (tab == std::string::npos) return false;
  kind = line[0];
  return unescape(line.substr(2, tab - 2), key) &&
         unescape(line.substr(tab + 1), value);
}

std::uint32_t crc32(const std::string& text) {
  const std::uint32_t* table = crcTable();
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char byte : text) {
    c = table[(c ^ static_cast<unsigned char>(byte)) & 0xFFu] ^ (c >> 8);
  }
  return c ^ 0xFFFFFFFFu;
}

std::string render(const Contents& contents) {
  std::string text = std::string(kHeader) + "\n";
  for (const auto& [key, value] : contents.plain) {
    text += formatLine('P', key, value);
    text += '\n';
  }
  for (const auto& [key, value] : contents.secret) {
    text += formatLine('S', key, value);
    text += '\n';
  }
  text += endLine(contents.plain.size() + contents.secret.size(), crc32(text));
  text += '\n';
  return text;
}

StoreLock::StoreLock(const std::string& storePath) {
  const std::string path = lockPath(storePath);
#if defined(_WIN32)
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
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    CloseHandle(handle);
    throw std::runtime_error(
        "velk: " +
        std::string(varn::file::notRegular(path, "not a plain file").what()));
  }
  OVERLAPPED whole{};
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD,
                  &whole)) {
    const std::string error = systemError("cannot lock", path);
    CloseHandle(handle);
    throw std::runtime_error(error);
  }
  handle_ = handle;
#else
  fd_ =
      ::open(path.c_str(),
             O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
             S_IRUSR | S_IWUSR);
  if (fd_ < 0) {
    if (errno == ELOOP) {
      throw std::runtime_error(
          "velk: " +
          std::string(varn::file::notRegular(path, "a symbolic link").what()));
    }
    throw std::runtime_error(systemError("cannot open the lock file", path));
  }
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    const std::string kind =
        ::fstat(fd_, &info) == 0 ? varn::file::kindOf(info.st_mode) : "unknown";
    ::close(fd_);
    throw std::runtime_error(
        "velk: " + std::string(varn::file::notRegular(path, kind).what()));
  }
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const std::string error = systemError("cannot lock", path);
    ::close(fd_);
    throw std::runtime_error(error);
  }
#endif
}

StoreLock::~StoreLock() {
#if defined(_WIN32)
  OVERLAPPED whole{};
  UnlockFileEx(handle_, 0, MAXDWORD, MAXDWORD, &whole);
  CloseHandle(handle_);
#else
  // Closing the only descriptor releases the lock.
  ::close(fd_);
#endif
}

Contents loadFile(const std::string& path, const SecretRule& mustBeSecret) {
  std::string text;
  try {
    if (!varn::file::readRegularFile(path, kMaxFileBytes, text)) {
      return Contents();
    }
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(std::string("velk: ") + error.what());
  }
  // Every writer of either format begins with a header, so an empty file
  // was cut short; read as an empty store, its next write would keep none
  // of its entries.
  if (text.empty()) {
    throw damaged(path, 1, "the file is empty: it was cut short");
  }
  const std::string header = std::string(kHeader) + "\n";
  if (text.compare(0, header.size(), header) == 0) {
    return parseCurrent(path, text, mustBeSecret);
  }
  // The checksum covers the bytes as written: an editor that turned the line
  // ends into CR LF has changed the file.
  if (text.compare(0, header.size() + 1, std::string(kHeader) + "\r\n") == 0) {
    throw damaged(path, 1,
                  "Windows line ends (CR LF) in a file of the current format, "
                  "which has line feeds only");
  }
  // A header that starts like ours but is not one: a format of the future
  // or damage; either way, not to be read as the first format.
  if (text.compare(0, std::strlen(kFirstHeader), kFirstHeader) == 0 &&
      text.compare(0, std::strlen(kFirstHeader) + 1,
                   std::string(kFirstHeader) + "\n") != 0 &&
      text.compare(0, std::strlen(kFirstHeader) + 2,
                   std::string(kFirstHeader) + "\r\n") != 0) {
    throw damaged(path, 1, "an unknown header");
  }
  return parseFirst(path, text, mustBeSecret);
}

void saveFile(const std::string& path, const Contents& contents) {
  const std::string text = render(contents);
  if (text.size() > kMaxFileBytes) {
    throw std::runtime_error("velk: cannot write " + path +
                             ": the store would be larger than its limit of " +
                             std::to_string(kMaxFileBytes) + " bytes");
  }
  removeStaleTemporaries(path);
  replace(writeTemporary(path, text), path);
}

}  // namespace velk::detail
