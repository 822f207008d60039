// The store's file. The first line is the header "# velk store, format 2";
// then one entry a line, "P" (plain) or "S" (secret), a tab, the key, a tab
// and the value; backslash, tab, line feed, carriage return and NUL in keys
// and values are written as \\ \t \n \r \0. The last line is
// "# end of store, entries N, checksum XXXXXXXX", with the number of entries
// and the CRC-32 (eight lower-case hex digits) of every byte before it, so
// that a file cut short, damaged or grown by a line is found out.
//
// Files of the first format (no header, or the line "# velk store"; lines
// starting with '#' and empty lines ignored, Windows line ends accepted) are
// still read, and written in the current format at the next write.
//
// Every change is a read-modify-write under StoreLock: the file is read again
// under the lock and only the caller's change is applied, so that processes
// sharing the file never undo each other's writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace velk::detail {

using Values = std::map<std::string, std::string>;

struct Contents {
  Values plain;
  Values secret;
};

// Keys that only a secret entry may hold; empty: any key may be plain.
using SecretRule = std::function<bool(const std::string& key)>;

// The largest store file read or written.
constexpr std::size_t kMaxFileBytes = 4u << 20;

// An exclusive lock on the lock file beside the store, "<path>.lock",
// created owner-only when missing and never followed if it is a link; held
// until destroyed. Blocks until the lock is granted. Raises
// std::runtime_error, naming the lock file, when it cannot be taken.
class StoreLock {
 public:
  explicit StoreLock(const std::string& storePath);
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
#if defined(_WIN32)
  void* handle_;
#else
  int fd_;
#endif
};

// Reads `path`; nothing at the name holds nothing. Raises
// std::runtime_error, naming the file and, where there is one, the line, for
// a link or anything but a regular file at the name, a file above
// kMaxFileBytes, a damaged, truncated or duplicated entry, a plain entry for
// a key of `mustBeSecret`, and a file that cannot be read. Call with the
// StoreLock held.
Contents loadFile(const std::string& path, const SecretRule& mustBeSecret);

// Replaces `path` with `contents` in the current format: writes a new
// temporary file of a unique name beside it (created exclusively, readable
// and writable by its owner only), flushes it, renames it into place and
// flushes the folder. Temporary files that writers killed meanwhile left
// behind are removed first. Raises std::runtime_error if that fails; `path`
// is then left as it was. Call with the StoreLock held.
void saveFile(const std::string& path, const Contents& contents);

// The file's text for `contents`, in the current format.
std::string render(const Contents& contents);

// The text of one entry line, without its end, and back.
std::string formatLine(char kind, const std::string& key,
                       const std::string& value);
// False for a line that is not one entry.
bool parseLine(const std::string& line, char& kind, std::string& key,
               std::string& value);

// CRC-32 (the polynomial of zip and PNG) of `text`.
std::uint32_t crc32(const std::string& text);

}  // namespace velk::detail
