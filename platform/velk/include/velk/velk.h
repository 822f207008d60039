// velk: the secure key/value store of the printer controller. Plain and
// secret values are kept apart; a key never written reads as empty, and
// writing an empty value removes the key (the settings server has no other
// removal).
//
// Threads: every call may be made from any thread. Writes in one process
// are serialised; a read waits at most for a write of this process that is
// flushing to the disk, never for the lock of another process.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "velk/export.h"

namespace velk {

// Raised by a write whose new file took the store's name but whose folder
// could not be flushed to the disk: the value is stored and read back, but
// a crash of the system may lose it. Its text says so.
class VELK_API NotDurable : public std::runtime_error {
 public:
  explicit NotDurable(const std::string& what);
  ~NotDurable() override;
};

VELK_API std::string read(const std::string& key);
VELK_API std::string readSecret(const std::string& key);
VELK_API void write(const std::string& key, const std::string& value);
VELK_API void writeSecret(const std::string& key, const std::string& value);

// A group of writes stored whole or not at all. Constructing one opens a
// group for the calling thread: from then on write() and writeSecret() on
// that thread only collect their change (in order; nothing reaches the file
// and they raise nothing of the file's), and read() and readSecret() on
// that thread see the collected values. Other threads, and other
// processes, see none of them until commit().
//
// commit() stores every collected change as one change of the file: one
// record with one checksum, one flush (or one replacement by a snapshot).
// A process killed while it commits leaves the store as it was before the
// group or with the whole group, never a part of it. commit() raises as a
// write does, and then nothing of the group is stored (NotDurable, as for a
// write, says the group was stored but may not be durable). Either way the
// group is over: later writes of the thread are stored one by one again.
// Destroying the group without commit() forgets what it collected.
//
// Threads: a group belongs to the thread that made it and is committed or
// destroyed there. Groups do not nest: opening one on a thread that has one
// open raises std::logic_error. commit() waits for the writers' lock as a
// write does. The group is stored in the store in use at commit().
class VELK_API WriteGroup {
 public:
  WriteGroup();
  ~WriteGroup();
  WriteGroup(const WriteGroup&) = delete;
  WriteGroup& operator=(const WriteGroup&) = delete;

  void commit();

 private:
  bool open_ = true;
};

// The key's type from the key catalogue: "rem" for remote-management keys,
// empty for a key the catalogue does not hold. One hash look-up; never
// waits for a write.
VELK_API std::string keyType(const std::string& key);

// The whole catalogue: every key with its type, sorted by key.
VELK_API std::vector<std::pair<std::string, std::string>> keyTypes();

// Ends the connection; the next operation connects again, as refresh()
// does (without the writers' lock, reading what changed).
VELK_API void disconnect();

// --- Set-up of this store ---------------------------------------------------

// Adds (or retypes) catalogue entries: key and type.
VELK_API void addKeyTypes(
    const std::vector<std::pair<std::string, std::string>>& entries);
// Back to the built-in catalogue.
VELK_API void resetKeyTypes();

// Keeps the store in `path` from now on, loading what it holds. Reads are
// served from what was loaded, until disconnect(), refresh() or a write.
// Every write takes an exclusive lock on "<path>.lock", reads what other
// processes changed since its last read, applies only its own change, and
// makes it durable before it returns: it appends the change to the file and
// flushes it, or, when the file has grown past about twice what it holds
// (and 64 KiB), or is of an earlier format, replaces the file atomically by
// one holding only the store. Processes sharing the file never undo each
// other's writes, and a process killed at any moment leaves every write it
// confirmed. Reading needs no lock and never waits for one. The file is
// readable by its owner only; a link, FIFO or anything but a regular file at
// the file's or the lock file's name is refused without being opened or
// followed. The file carries checksums; a file that is damaged, cut short,
// holds an entry twice in its snapshot, holds a plain entry for a key of
// `mustBeSecret` (if given), is larger than 4 MiB, or does not begin with
// one of the known headers is never read or changed: the call raises
// std::runtime_error naming the file (and the line) and the file stays as
// it is. A process that has read the file and finds the same file (device
// and inode) shorter than the changes it read, a cut that only another
// writer than the store's could make, refuses it the same way from then on,
// keeping the values it read. Two things no reader can tell: a file cut
// exactly after one of its changes reads as the store before the changes
// cut away to a process that reads it first, and a change
// appended to a file whose earlier part was altered in place is seen only
// by a reader that reads the file whole (a new process; a writer or
// refresh() reads it whole when it was replaced or changed without
// growing). Files of the three earlier formats are read and replaced by
// the current one at the next write. A write whose file took its name but
// could not be made durable raises NotDurable (see there).
VELK_API void useFile(
    const std::string& path,
    std::function<bool(const std::string&)> mustBeSecret = nullptr);
// Brings a file-backed store up to date with its file without the writers'
// lock: reads only what was appended since this process last read the file,
// or the whole file when it was replaced. Skips the read when the file is
// the one last read, of the same size and time (one look at its status):
// polling an unchanged store costs next to nothing. Returns true when the
// file was read, false when it was unchanged or the store is in memory.
// Raises as useFile; the store then keeps what it held. Safe without the
// lock because a writer appends whole changes, each with its checksum (a
// change still being written is not read yet), or replaces the file by a
// rename. Never waits for another process; waits at most for a write of
// this process that is flushing to the disk.
VELK_API bool refresh();

// True when the file is not the one last read, or not of the same size and
// time, so that refresh() would read it: one look at its status, no read,
// no lock. False for a store in memory.
VELK_API bool fileChanged();

// Keeps the store in memory from now on, empty.
VELK_API void useMemory();

}  // namespace velk
