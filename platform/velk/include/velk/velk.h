// velk: the secure key/value store of the printer controller. Plain and
// secret values are kept apart; a key never written reads as empty.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "velk/export.h"

namespace velk {

VELK_API std::string read(const std::string& key);
VELK_API std::string readSecret(const std::string& key);
VELK_API void write(const std::string& key, const std::string& value);
VELK_API void writeSecret(const std::string& key, const std::string& value);

// The key's type from the key catalogue: "rem" for remote-management keys,
// empty for a key the catalogue does not hold.
VELK_API std::string keyType(const std::string& key);

// The whole catalogue: every key with its type, sorted by key.
VELK_API std::vector<std::pair<std::string, std::string>> keyTypes();

// Ends the connection; the next operation connects again.
VELK_API void disconnect();

// --- Set-up of this store ---------------------------------------------------

// Adds (or retypes) catalogue entries: key and type.
VELK_API void addKeyTypes(
    const std::vector<std::pair<std::string, std::string>>& entries);
// Back to the built-in catalogue.
VELK_API void resetKeyTypes();

// Keeps the store in `path` from now on, loading what it holds. Reads are
// served from what was loaded, until disconnect() or a write. Every write
// takes an exclusive lock on "<path>.lock", reads the file again, applies
// only its own change and replaces the file atomically (readable by its
// owner only) before it returns; processes sharing the file never undo each
// other's writes. The file carries an entry count and a checksum; a file
// that is damaged, cut short, holds an entry twice, holds a plain entry for a
// key of `mustBeSecret` (if given), is larger than 4 MiB, or is a link or
// anything but a regular file is never read or replaced: the call raises
// std::runtime_error naming the file (and the line) and the file stays as it
// is. Files of the earlier format without count and checksum are read and
// written in the current one at the next write.
VELK_API void useFile(
    const std::string& path,
    std::function<bool(const std::string&)> mustBeSecret = nullptr);
// Keeps the store in memory from now on, empty.
VELK_API void useMemory();

}  // namespace velk
