// The store's file on disk (its text is store_format.h's): the writers'
// lock, opening and reading the file without following links or waiting,
// appending a change durably, and replacing the file atomically.
//
// Writers take StoreLock, read what changed since their last read, and then
// either append one change (and flush it) or replace the file by a snapshot
// written beside it and renamed into place. Readers need no lock: a change
// is appended whole, and a torn one is no change yet; a replacement is a
// rename, so a reader has either the old file or the new one.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "velk/velk.h"

namespace velk::detail {

// What the file's status shows without reading it: which file it is, its
// size and its time of last change. Two equal stamps are taken for the same
// unchanged file.
struct FileStamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds, or the system's own units

  bool sameFile(const FileStamp& other) const {
    return exists && other.exists && device == other.device &&
           inode == other.inode;
  }
  bool operator==(const FileStamp& other) const {
    return exists == other.exists && device == other.device &&
           inode == other.inode && size == other.size &&
           modified == other.modified;
  }
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// The stamp of `path` as it is now, never following a link: one lstat, no
// open (on Windows an open for its attributes only). Nothing at the name is
// a stamp that does not exist. Raises std::runtime_error when the status
// cannot be read.
FileStamp stampOf(const std::string& path);

// An exclusive lock on the lock file beside the store, "<path>.lock",
// created owner-only when missing. What is at the name is looked at before
// it is opened: a link, FIFO or anything but a regular file is refused,
// never opened or waited on. Held until destroyed; blocks until the lock is
// granted. Raises std::runtime_error, naming the lock file, when it cannot
// be taken.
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

// The store's file, open for reading or, with StoreLock held, for
// appending. One thread at a time.
class StoreFile {
 public:
  StoreFile() = default;
  ~StoreFile();
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;

  // Opens `path`; false when nothing is at the name. Raises
  // std::runtime_error naming the file, saying it is left as it is, for a
  // link or anything but a regular file (looked at before it is opened and
  // again once open), and for a file above kMaxFileBytes; and when it cannot
  // be opened.
  bool open(const std::string& path, bool forWriting);
  // The stamp of the open file when it was opened, or at restamp().
  const FileStamp& stamp() const { return stamp_; }
  FileStamp restamp();
  // The bytes from `offset` to the end, at most kMaxFileBytes in all; raises
  // when they cannot be read or the file has grown past the limit.
  std::string readFrom(std::uint64_t offset);
  // Closes the file (a replacement by rename may then take its name on
  // Windows too); the destructor closes it otherwise.
  void close();
  // Cuts the file at `offset`, writes `text` there and flushes it to the
  // disk, so that it is there after a crash. On failure cuts the file at
  // `offset` again (the file is as it was) and raises.
  void appendAt(std::uint64_t offset, const std::string& text);

 private:
  // Reads at most `size` bytes at `offset`; 0 at the end.
  std::size_t readAt(std::uint64_t offset, char* data, std::size_t size);

  std::string path_;
  FileStamp stamp_;
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// Removes the temporary files that writers killed before their rename left
// beside `path`, unless the folder is unchanged since the time in `seen`
// (0: unknown), which it updates: one look at the folder's status then.
// Call with the StoreLock held.
void removeStaleTemporaries(const std::string& path, std::int64_t& seen);

// Replaces `path` with `text`: writes a new temporary file of a unique name
// beside it (created exclusively, readable and writable by its owner only),
// flushes it, renames it into place and flushes the folder. Temporary files
// that writers killed meanwhile left behind are removed first. Raises
// std::runtime_error if that fails, `path` then left as it was; and
// velk::NotDurable when the rename was done but the folder could not be
// flushed. Call with the StoreLock held.
void saveFile(const std::string& path, const std::string& text);

}  // namespace velk::detail
