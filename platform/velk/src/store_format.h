// The store's file as text. Three formats are read; only the third is
// written. Every format begins with its header line, and a file whose first
// line is not exactly one of them is refused.
//
// Format 3, "# velk store, format 3": a snapshot and a journal of changes.
// The snapshot is one entry a line, "P" (plain) or "S" (secret), a tab, the
// key, a tab and the value (backslash, tab, line feed, carriage return and
// NUL written as \\ \t \n \r \0), closed by the end line
// "# end of store, entries N, checksum XXXXXXXX": the number of entries and
// the CRC-32 (eight lower-case hex digits) of every byte before it. After it,
// each change is one entry line followed by "# change, checksum XXXXXXXX",
// the CRC-32 of every byte of the file before that line; so a change that is
// altered, removed or moved, or a snapshot that is, is found out. An entry
// with an empty value removes the key. Bytes after the last checksum line
// that are the start of a change (a writer killed while appending, or one
// still appending) are not part of the store yet: readers ignore them and the
// next writer cuts them off. Anything else there is damage.
//
// Format 2, "# velk store, format 2": the snapshot alone, nothing after it.
//
// Format 1, "# velk store" (with a line feed or CR LF): entry lines; lines
// starting with '#' and empty lines are skipped, CR LF line ends accepted.
//
// A journal cut exactly after one of its checksum lines reads as the store
// before the changes cut away: nothing in the file can tell. A cut anywhere
// else, in the snapshot included, is found out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velk::detail {

using Values = std::unordered_map<std::string, std::string>;

struct Contents {
  Values plain;
  Values secret;
};

// Keys that only a secret entry may hold; empty: any key may be plain.
using SecretRule = std::function<bool(const std::string& key)>;

// The largest store file read or written.
constexpr std::size_t kMaxFileBytes = 4u << 20;

// What a reader knows of a file it has read: the store it holds and, for
// format 3, where its last whole change ends, so that the next read can
// start there.
struct Parsed {
  Contents contents;
  int format = 0;             // 1, 2 or 3; 0 for no file
  std::size_t committed = 0;  // bytes up to the end of the last checksum line
  std::uint32_t crc = 0;      // the CRC-32 of those bytes
  long lines = 0;             // the lines among them
  std::string lastLine;       // the last of them, its line feed included
  std::size_t liveBytes = 0;  // the bytes of the entry lines of `contents`
  bool torn = false;          // bytes after `committed` that are no change
};

// Reads a whole file's `text`. Raises std::runtime_error naming `path` and
// the line, saying the store is left as it is, for an unknown header, an
// empty file, a file cut short or altered, an entry held twice in a
// snapshot, and a plain entry for a key of `mustBeSecret`.
Parsed parseStore(const std::string& path, std::string_view text,
                  const SecretRule& mustBeSecret);

// Reads the changes of a format 3 file that follow what `parsed` holds:
// `tail` is the file's bytes from `parsed.committed` on. Applies them to
// `parsed` only when the whole tail is good; raises as parseStore, leaving
// `parsed` as it was.
void parseChanges(const std::string& path, std::string_view tail,
                  const SecretRule& mustBeSecret, Parsed& parsed);

// Sets `key` of the given kind ('P' or 'S') to `value` in `parsed`, or
// removes it for an empty value, keeping `liveBytes`.
void apply(Parsed& parsed, char kind, const std::string& key,
           std::string value);

// The text of a snapshot of `parsed.contents`, entries sorted; `parsed` then
// describes that text as its whole file.
std::string renderSnapshot(Parsed& parsed);

// The text of one change appended to the file `parsed` describes; `parsed`
// is not changed. afterAppend() makes it describe the file with it.
std::string renderChange(const Parsed& parsed, char kind,
                         const std::string& key, const std::string& value);
void afterAppend(Parsed& parsed, char kind, const std::string& key,
                 const std::string& value, const std::string& change);

// The bytes a snapshot of `parsed` takes (header and end line included).
std::size_t snapshotBytes(const Parsed& parsed);

// The text of one entry line, without its end, and back.
std::string formatLine(char kind, const std::string& key,
                       const std::string& value);
// False for a line that is not one entry.
bool parseLine(std::string_view line, char& kind, std::string& key,
               std::string& value);

// CRC-32 (the polynomial of zip and PNG) of `text`, continuing from the
// CRC-32 `crc` of the bytes before it.
std::uint32_t crc32(std::string_view text, std::uint32_t crc = 0);

}  // namespace velk::detail
