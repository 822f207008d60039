// ServiceFolder: the WSD-Print responder's own folder in the data folder,
// and the files in it, none of them reached through a link: the services'
// SafeFolder (varn/safe_folder.h, opened by openServiceFolder of
// service_files.h) with the responder's paths and its one lock.
//
// A link, FIFO, device or folder planted at a file's name is an error
// naming the path, never read, written through or waited on; a link
// planted at the state file's name is replaced itself by replace(). Writes
// are durable: a new file is synced and renamed over the name, and the
// folder synced. POSIX only. Every member raises std::runtime_error naming
// the path; calls on one object from one thread at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "varn/safe_folder.h"

namespace varn::sorvhost::wsd {

class ServiceFolder {
 public:
  // Opens `parent`/`name`, creating it when missing, the owner's alone.
  ServiceFolder(const std::filesystem::path& parent, const std::string& name);

  const std::filesystem::path& path() const { return path_; }

  // The whole file `name`; false, with `text` empty, when nothing is there.
  // A file above `limit` bytes raises.
  bool read(const std::string& name, std::size_t limit,
            std::string& text) const {
    return folder_.readFile(name, limit, text);
  }
  // Replaces the file `name` by `text`, durably (mode 0600).
  void replace(const std::string& name, const std::string& text) const;
  // Takes the exclusive lock of the file `name` (made when missing) without
  // waiting; false when another process holds it. Held until destruction.
  bool lock(const std::string& name) { return folder_.tryLock(name, lock_); }

 private:
  std::filesystem::path path_;
  varn::file::SafeFolder folder_;
  varn::file::FileLock lock_;
};

}  // namespace varn::sorvhost::wsd
