// ServiceFolder: a network service's own folder in the data folder, and the
// files in it, none of them reached through a link.
//
// The folder is opened once, without following a link at its name, and
// every file is then opened relative to it, again without following a link:
// a link, FIFO, device or folder planted at a file's name is an error naming
// the path, never read, written through or waited on. Writes are durable: a
// new file is synced and renamed over the name, and the folder synced.
// POSIX only. Every member raises std::runtime_error naming the path; calls
// on one object from one thread at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace varn::sorvhost::wsd {

class ServiceFolder {
 public:
  // Opens `parent`/`name`, creating it with mode 0700 when missing.
  ServiceFolder(const std::filesystem::path& parent, const std::string& name);
  ~ServiceFolder();
  ServiceFolder(const ServiceFolder&) = delete;
  ServiceFolder& operator=(const ServiceFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The whole file `name`; false, with `text` empty, when nothing is there.
  // A file above `limit` bytes raises.
  bool read(const std::string& name, std::size_t limit,
            std::string& text) const;
  // Replaces the file `name` by `text`, durably (mode 0600).
  void replace(const std::string& name, const std::string& text) const;
  // Takes the exclusive lock of the file `name` (made when missing) without
  // waiting; false when another process holds it. Held until destruction.
  bool lock(const std::string& name);

 private:
  std::filesystem::path path_;
  int dir_ = -1;
  int lock_ = -1;
};

}  // namespace varn::sorvhost::wsd
