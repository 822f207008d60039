// The store's file as text. Four formats are read; only the fourth is
// written. Every format begins with its header line, and a file whose first
// line is not exactly one of them is refused.
//
// Format 4, "# velk store, format 4": a snapshot and a journal of changes.
// The snapshot is one entry a line, "P" (plain) or "S" (secret), a tab, the
// key, a tab and the value (backslash, tab, line feed, carriage return and
// NUL written as \\ \t \n \r \0), closed by the end line
// "# end of store, entries N, checksum XXXXXXXX": the number of entries and
// the CRC-32 (eight lower-case hex digits) of every byte before it. After it,
// each change is one or more entry lines (a group of writes stored whole)
// followed by "# change, checksum XXXXXXXX", the CRC-32 of every byte of the
// file before that line; so a change that is altered, removed or moved, or a
// snapshot that is, is found out. An entry with an empty value removes the
// key. Bytes after the last checksum line that are the start of a change (a
// writer killed while appending, or one still appending: whole entry lines
// of a group and the start of one more, or of its checksum line) are not
// part of the store yet: readers ignore them whole and the next writer cuts
// them off. Anything else there is damage.
//
// Format 3, "# velk store, format 3": as the fourth, but every change holds
// exactly one entry line.
//
// Format 2, "# velk store, format 2": the snapshot alone, nothing after it.
//
// Format 1, "# velk store" (with a line feed or CR LF): entry lines; lines
// starting with '#' and empty lines are skipped, CR LF line ends accepted.
//
// Cuts. A file cut inside its snapshot, inside a line, or between a
// change's entry lines and its checksum line in a way that leaves no torn
// change's start, is found out by anyone reading it. A journal cut exactly
// after one of its checksum lines (or inside the change after it, which
// reads as a torn change) reads as the store before the changes cut away:
// nothing in the file can tell, so a process that reads it first (a new
// process) takes it for an older store. A process that has read the file
// keeps the length of the whole changes it read; finding the same file
// (same device and inode) shorter than that later is damage to it, since
// writers only ever grow a file in place and replace it by a rename
// otherwise (store_file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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
// formats 3 and 4, where its last whole change ends, so that the next read can
// start there.
struct Parsed {
  Contents contents;
  int format = 0;             // 1 to 4; 0 for no file
  std::size_t committed = 0;  // bytes up to the end of the last checksum line
  std::uint32_t crc = 0;      // the CRC-32 of those bytes
  long lines = 0;             // the lines among them
  std::string lastLine;       // the last of them, its line feed included
  std::size_t liveBytes = 0;  // the bytes of the entry lines of `contents`
  bool torn = false;          // bytes after `committed` that are no change
  // For formats 3 and 4: the end of the snapshot and of every change read
  // since the file was read whole, each with the CRC-32 of the bytes up to
  // it, so that a file found shorter can be told to be this one cut.
  std::vector<std::pair<std::size_t, std::uint32_t>> marks;
};

// Reads a whole file's `text`. Raises std::runtime_error naming `path` and
// the line, saying the store is left as it is, for an unknown header, an
// empty file, a file cut short or altered, an entry held twice in a
// snapshot, and a plain entry for a key of `mustBeSecret`.
Parsed parseStore(const std::string& path, std::string_view text,
                  const SecretRule& mustBeSecret);

// Reads the changes of a format 3 or 4 file that follow what `parsed` holds:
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

// One entry of a change: kind ('P' or 'S'), key and value.
struct Entry {
  char kind;
  std::string key;
  std::string value;
};

// The text of one change of `entries` (at least one) appended to the file
// `parsed` describes; `parsed` is not changed. afterAppend() makes it
// describe the file with it.
std::string renderChange(const Parsed& parsed,
                         const std::vector<Entry>& entries);
void afterAppend(Parsed& parsed, const std::vector<Entry>& entries,
                 const std::string& change);
// The same for a change of one entry.
std::string renderChange(const Parsed& parsed, char kind,
                         const std::string& key, const std::string& value);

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
