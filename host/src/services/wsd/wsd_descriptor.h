// Whether the WSD-Print web application's deployment descriptor (web.xml)
// maps the discovery servlet, in the form the host seeds: a <servlet> of
// class varn.wsd.DiscoveryEndpoint whose name a <servlet-mapping> maps to
// "/wsd/*". The stand-by copy that configureWebService puts in its place
// maps nothing, so the service is off.
//
// The file is read without following a link at its name, only as a regular
// file of at most kMaxDescriptorBytes, never waited on, and parsed by
// parseXml() (no network, no entities, no DTD). Any thread; one
// DescriptorWatch from one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <string>

namespace varn::sorvhost::wsd {

constexpr std::size_t kMaxDescriptorBytes = 1u << 20;

// Whether `xml` maps the discovery servlet; false with the reason in `why`
// (when given) for one that does not, or is no descriptor.
bool mapsDiscovery(const std::string& xml, std::string* why = nullptr);

class DescriptorWatch {
 public:
  explicit DescriptorWatch(std::filesystem::path path)
      : path_(std::move(path)) {}

  // Whether the file maps the discovery servlet now. The file is read again
  // only when its identity, size or times changed since the last look.
  // `problem` is why not, when it is not (missing, a link, damaged, ...).
  bool mapped(std::string& problem);

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool seen_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  off_t size_ = 0;
  timespec mtime_{};
  timespec ctime_{};
  bool mapped_ = false;
  std::string problem_;
};

}  // namespace varn::sorvhost::wsd
