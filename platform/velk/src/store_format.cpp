// The store's four file formats: parsing, the snapshot and the changes.
#include "store_format.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace velk::detail {
namespace {

constexpr char kHeader[] = "# velk store, format 4";
constexpr char kThirdHeader[] = "# velk store, format 3";
constexpr char kSecondHeader[] = "# velk store, format 2";
constexpr char kFirstHeader[] = "# velk store";
constexpr char kEndPrefix[] = "# end of store, ";
constexpr char kChangePrefix[] = "# change, checksum ";
constexpr std::size_t kHexDigits = 8;

// The bytes `text` takes once escaped.
std::size_t escapedSize(const std::string& text) {
  std::size_t size = text.size();
  for (const char c : text) {
    size += c == '\\' || c == '\t' || c == '\n' || c == '\r' || c == '\0';
  }
  return size;
}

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
bool unescape(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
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

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string hex(std::uint32_t value) {
  char text[kHexDigits + 1];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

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
  return std::string(kEndPrefix) + "entries " + std::to_string(entries) +
         ", checksum " + hex(checksum);
}

std::string changeLine(std::uint32_t checksum) {
  return kChangePrefix + hex(checksum);
}

Values& valuesOf(Contents& contents, char kind) {
  return kind == 'S' ? contents.secret : contents.plain;
}

std::size_t entryBytes(const std::string& key, const std::string& value) {
  return 2 + escapedSize(key) + 1 + escapedSize(value) + 1;
}

void refusePlainPassword(const std::string& path, long line, char kind,
                         const std::string& key,
                         const SecretRule& mustBeSecret) {
  if (kind == 'P' && mustBeSecret && mustBeSecret(key)) {
    throw damaged(path, line,
                  "a plain entry for the password key " + shownKey(key) +
                      ", which is only ever stored as its derived key");
  }
}

// The line of `text` that starts at `start`, without its line feed (line
// `number`); moves `start` past it. Raises for a last line without one.
std::string_view takeLine(const std::string& path, std::string_view text,
                          std::size_t& start, long number) {
  const std::size_t end = text.find('\n', start);
  if (end == std::string_view::npos) {
    throw damaged(path, number,
                  "the file ends in the middle of a line: it was cut short");
  }
  const std::string_view line = text.substr(start, end - start);
  start = end + 1;
  return line;
}

// Calls `line(number, text)` for each line of `text` that ends with a line
// feed, from `start`, numbering from `number`; stops where it returns false.
// Returns where the lines stopped.
template <typename Line>
std::size_t eachLine(std::string_view text, std::size_t start, long number,
                     Line line) {
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;
    if (!line(++number, text.substr(start, end - start))) break;
    start = end + 1;
  }
  return start;
}

// The line where `text` (of `format`) first holds an entry of `kind` and
// `key`: only looked for when a second one is found.
long firstLineOf(std::string_view text, int format, char kind,
                 const std::string& key) {
  long found = 0;
  eachLine(text, 0, 0, [&](long number, std::string_view line) {
    if (format == 1 && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    char k = 0;
    std::string entryKey;
    std::string value;
    if (number > 1 && parseLine(line, k, entryKey, value) && k == kind &&
        entryKey == key) {
      found = number;
      return false;
    }
    return true;
  });
  return found;
}

// Adds one entry of a snapshot or of the first format, refusing a second one
// of the same kind and key and a plain one for a key that only a secret
// entry may hold. Empty values stay until the whole file is read, so that a
// second entry after one is found too.
void addEntry(const std::string& path, std::string_view text, int format,
              long number, char kind, const std::string& key, std::string value,
              const SecretRule& mustBeSecret, Parsed& parsed) {
  refusePlainPassword(path, number, kind, key, mustBeSecret);
  const std::size_t bytes = entryBytes(key, value);
  if (!valuesOf(parsed.contents, kind).emplace(key, std::move(value)).second) {
    throw damaged(
        path, number,
        std::string("a second ") + (kind == 'S' ? "secret" : "plain") +
            " entry for " + shownKey(key) + " (the first is on line " +
            std::to_string(firstLineOf(text, format, kind, key)) + ")");
  }
  parsed.liveBytes += bytes;
}

// Empty values read from a file: they hold nothing.
void dropEmptyValues(Parsed& parsed) {
  for (Values* values : {&parsed.contents.plain, &parsed.contents.secret}) {
    for (auto it = values->begin(); it != values->end();) {
      if (it->second.empty()) {
        parsed.liveBytes -= entryBytes(it->first, it->second);
        it = values->erase(it);
      } else {
        ++it;
      }
    }
  }
}

// The snapshot of formats 2 and 3, after the header: entries and, last, the
// end line. Sets everything of `parsed` but its format.
void parseSnapshot(const std::string& path, std::string_view text, int format,
                   std::size_t headerBytes, const SecretRule& mustBeSecret,
                   Parsed& parsed) {
  std::size_t start = headerBytes;
  long number = 1;
  std::size_t entries = 0;
  while (start < text.size()) {
    const std::size_t lineStart = start;
    const std::string_view line = takeLine(path, text, start, ++number);
    if (startsWith(line, kEndPrefix)) {
      const std::uint32_t checksum = crc32(text.substr(0, lineStart));
      const std::string expected = endLine(entries, checksum);
      if (line != expected) {
        throw damaged(path, number,
                      "the end line does not match the " +
                          std::to_string(entries) +
                          " entries before it (wrong count or checksum)");
      }
      parsed.committed = start;
      parsed.lastLine = expected + "\n";
      parsed.crc = crc32(parsed.lastLine, checksum);
      parsed.lines = number;
      if (format >= 3) parsed.marks.emplace_back(start, parsed.crc);
      return;
    }
    char kind = 0;
    std::string key;
    std::string value;
    if (!parseLine(line, kind, key, value)) {
      throw damaged(path, number, "not an entry of the store");
    }
    addEntry(path, text, format, number, kind, key, std::move(value),
             mustBeSecret, parsed);
    ++entries;
  }
  throw damaged(path, number + 1,
                "the end line is missing: the file was cut short");
}

// The first format, as it was read before; only a last line without its end
// and repeated entries, which its writer never made, are refused too.
void parseFirst(const std::string& path, std::string_view text,
                const SecretRule& mustBeSecret, Parsed& parsed) {
  std::size_t start = 0;
  long number = 0;
  while (start < text.size()) {
    std::string_view line = takeLine(path, text, start, ++number);
    // A line end written by a Windows editor.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    char kind = 0;
    std::string key;
    std::string value;
    if (!parseLine(line, kind, key, value)) {
      throw std::runtime_error(where(path, number) +
                               "not an entry of the store");
    }
    addEntry(path, text, 1, number, kind, key, std::move(value), mustBeSecret,
             parsed);
  }
}

bool isEntryStart(std::string_view piece) {
  return (piece[0] == 'P' || piece[0] == 'S') &&
         (piece.size() < 2 || piece[1] == '\t');
}

// True for what a writer killed in its append leaves after its last whole
// line: the start of an entry line where one is due, the start of a
// checksum line after an entry (or of another entry of a group, where
// groups are written); or zero bytes that a file system gave a grown file.
bool isTornPiece(std::string_view piece, bool entryDone, bool groups) {
  if (piece.find_first_not_of('\0') == std::string_view::npos) return true;
  if (!entryDone) return isEntryStart(piece);
  if (groups && isEntryStart(piece)) return true;
  const std::string_view prefix(kChangePrefix);
  if (piece.size() <= prefix.size()) return startsWith(prefix, piece);
  return startsWith(piece, prefix) &&
         piece.size() - prefix.size() <= kHexDigits &&
         piece.find_first_not_of("0123456789abcdef", prefix.size()) ==
             std::string_view::npos;
}

using Change = Entry;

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
  std::string line;
  line.reserve(entryBytes(key, value));
  line += kind;
  line += '\t';
  appendEscaped(line, key);
  line += '\t';
  appendEscaped(line, value);
  return line;
}

bool parseLine(std::string_view line, char& kind, std::string& key,
               std::string& value) {
  if (line.size() < 3 || (line[0] != 'P' && line[0] != 'S') ||
      line[1] != '\t') {
    return false;
  }
  const auto tab = line.find('\t', 2);
  if (tab == std::string_view::npos) return false;
  kind = line[0];
  return unescape(line.substr(2, tab - 2), key) &&
         unescape(line.substr(tab + 1), value);
}

std::uint32_t crc32(std::string_view text, std::uint32_t crc) {
  const std::uint32_t* table = crcTable();
  std::uint32_t c = crc ^ 0xFFFFFFFFu;
  for (const char byte : text) {
    c = table[(c ^ static_cast<unsigned char>(byte)) & 0xFFu] ^ (c >> 8);
  }
  return c ^ 0xFFFFFFFFu;
}

Parsed parseStore(const std::string& path, std::string_view text,
                  const SecretRule& mustBeSecret) {
  Parsed parsed;
  // Every writer of every format begins with a header, so an empty file
  // was cut short; read as an empty store, its next write would keep none
  // of its entries.
  if (text.empty()) {
    throw damaged(path, 1, "the file is empty: it was cut short");
  }
  const std::string current = std::string(kHeader) + "\n";
  const std::string third = std::string(kThirdHeader) + "\n";
  const std::string second = std::string(kSecondHeader) + "\n";
  for (const auto& [format, header] :
       {std::pair<int, const std::string&>{4, current}, {3, third}}) {
    if (!startsWith(text, header)) continue;
    parsed.format = format;
    parseSnapshot(path, text, format, header.size(), mustBeSecret, parsed);
    dropEmptyValues(parsed);
    parseChanges(path, text.substr(parsed.committed), mustBeSecret, parsed);
    return parsed;
  }
  if (startsWith(text, second)) {
    parsed.format = 2;
    parseSnapshot(path, text, 2, second.size(), mustBeSecret, parsed);
    if (parsed.committed != text.size()) {
      throw damaged(path, parsed.lines + 1, "a line after the end line");
    }
    dropEmptyValues(parsed);
    return parsed;
  }
  // The checksums cover the bytes as written: an editor that turned the line
  // ends into CR LF has changed the file.
  if (startsWith(text, std::string(kHeader) + "\r\n") ||
      startsWith(text, std::string(kThirdHeader) + "\r\n") ||
      startsWith(text, std::string(kSecondHeader) + "\r\n")) {
    throw damaged(path, 1,
                  "Windows line ends (CR LF) in a file of a format with "
                  "checksums, which has line feeds only");
  }
  // The first format's header, ended by a line feed or by CR LF: its
  // length with the line end, and one more for the CR.
  if (text.compare(0, sizeof kFirstHeader, "# velk store\n") == 0 ||
      text.compare(0, sizeof kFirstHeader + 1, "# velk store\r\n") == 0) {
    parsed.format = 1;
    parseFirst(path, text, mustBeSecret, parsed);
    dropEmptyValues(parsed);
    return parsed;
  }
  // No header, a damaged one, or a format of the future: read as the first
  // format it would skip every '#' line, checksums included.
  throw damaged(path, 1, "an unknown header");
}

void parseChanges(const std::string& path, std::string_view tail,
                  const SecretRule& mustBeSecret, Parsed& parsed) {
  // Changes of several entries (groups) are of the fourth format only.
  const bool groups = parsed.format >= 4;
  std::vector<Change> changes;
  std::vector<Change> pending;  // the entries of the change being read
  std::vector<std::pair<std::size_t, std::uint32_t>> marks;
  std::uint32_t crc = parsed.crc;  // of every byte before `start`
  std::uint32_t committedCrc = parsed.crc;
  std::size_t committed = 0;  // in `tail`
  long committedLines = parsed.lines;
  std::string lastLine;
  long number = parsed.lines;
  std::size_t start = 0;
  bool torn = false;
  while (start < tail.size()) {
    const std::size_t end = tail.find('\n', start);
    if (end == std::string_view::npos) {
      if (!isTornPiece(tail.substr(start), !pending.empty(), groups)) {
        throw damaged(path, number + 1,
                      "the file ends in the middle of a line that is no "
                      "change of the store");
      }
      torn = true;
      break;
    }
    ++number;
    const std::string_view line = tail.substr(start, end - start + 1);
    const std::string_view text = line.substr(0, line.size() - 1);
    if (startsWith(text, kChangePrefix)) {
      if (pending.empty()) {
        throw damaged(path, number, "a checksum line without its change");
      }
      if (text != changeLine(crc)) {
        throw damaged(path, number,
                      "the change's checksum does not match the file before "
                      "it");
      }
      for (Change& change : pending) changes.push_back(std::move(change));
      pending.clear();
      crc = crc32(line, crc);
      committedCrc = crc;
      committed = end + 1;
      committedLines = number;
      lastLine = std::string(line);
      marks.emplace_back(parsed.committed + committed, crc);
    } else {
      if (!pending.empty() && !groups) {
        throw damaged(path, number, "a change without its checksum line");
      }
      Change change;
      if (!parseLine(text, change.kind, change.key, change.value)) {
        throw damaged(path, number, "not an entry of the store");
      }
      refusePlainPassword(path, number, change.kind, change.key, mustBeSecret);
      pending.push_back(std::move(change));
      crc = crc32(line, crc);
    }
    start = end + 1;
  }
  // Whole entry lines whose checksum line never came.
  if (!pending.empty()) torn = true;
  for (Change& change : changes) {
    apply(parsed, change.kind, change.key, std::move(change.value));
  }
  if (committed > 0) {
    parsed.committed += committed;
    parsed.crc = committedCrc;
    parsed.lines = committedLines;
    parsed.lastLine = std::move(lastLine);
    parsed.marks.insert(parsed.marks.end(), marks.begin(), marks.end());
  }
  parsed.torn = torn;
}

void apply(Parsed& parsed, char kind, const std::string& key,
           std::string value) {
  Values& values = valuesOf(parsed.contents, kind);
  const auto found = values.find(key);
  if (found != values.end()) {
    parsed.liveBytes -= entryBytes(key, found->second);
    if (value.empty()) {
      values.erase(found);
      return;
    }
    parsed.liveBytes += entryBytes(key, value);
    found->second = std::move(value);
    return;
  }
  if (value.empty()) return;
  parsed.liveBytes += entryBytes(key, value);
  values.emplace(key, std::move(value));
}

std::size_t snapshotBytes(const Parsed& parsed) {
  const std::size_t entries =
      parsed.contents.plain.size() + parsed.contents.secret.size();
  return sizeof kHeader + parsed.liveBytes + endLine(entries, 0).size() + 1;
}

std::string renderSnapshot(Parsed& parsed) {
  std::string text;
  text.reserve(snapshotBytes(parsed));
  text += kHeader;
  text += '\n';
  std::size_t entries = 0;
  for (const char kind : {'P', 'S'}) {
    const Values& values = valuesOf(parsed.contents, kind);
    std::vector<const Values::value_type*> sorted;
    sorted.reserve(values.size());
    for (const auto& entry : values) sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : sorted) {
      text += formatLine(kind, entry->first, entry->second);
      text += '\n';
    }
    entries += values.size();
  }
  const std::uint32_t checksum = crc32(text);
  parsed.lastLine = endLine(entries, checksum) + "\n";
  text += parsed.lastLine;
  parsed.format = 4;
  parsed.committed = text.size();
  parsed.crc = crc32(parsed.lastLine, checksum);
  parsed.lines = 2 + static_cast<long>(entries);
  parsed.torn = false;
  parsed.marks.assign(1, {parsed.committed, parsed.crc});
  return text;
}

std::string renderChange(const Parsed& parsed,
                         const std::vector<Entry>& entries) {
  std::string change;
  for (const Entry& entry : entries) {
    change += formatLine(entry.kind, entry.key, entry.value);
    change += '\n';
  }
  change += changeLine(crc32(change, parsed.crc));
  change += '\n';
  return change;
}

std::string renderChange(const Parsed& parsed, char kind,
                         const std::string& key, const std::string& value) {
  return renderChange(parsed, {Entry{kind, key, value}});
}

void afterAppend(Parsed& parsed, const std::vector<Entry>& entries,
                 const std::string& change) {
  for (const Entry& entry : entries) {
    apply(parsed, entry.kind, entry.key, entry.value);
  }
  parsed.committed += change.size();
  parsed.crc = crc32(change, parsed.crc);
  parsed.lines += static_cast<long>(entries.size()) + 1;
  parsed.lastLine = change.substr(change.rfind('\n', change.size() - 2) + 1);
  parsed.torn = false;
  parsed.marks.emplace_back(parsed.committed, parsed.crc);
}

}  // namespace velk::detail
