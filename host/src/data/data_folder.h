// The host's data folder: the settings store's file, the back ends' seed
// file, and the web root with the WSD-Print web application. Whatever is
// missing is created with defaults on first use. Every folder and file of
// it is reached through varn::file::SafeFolder: a link at any component
// below the data folder (or from the web root on) is never followed, and a
// planted object is an error naming its path.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace varn::sorvhost {

struct DataFolder {
  std::filesystem::path dir;
  std::filesystem::path storeFile;  // the secure store's file
  std::filesystem::path seedFile;   // the back ends' seed
  std::filesystem::path webInf;     // the web application's WEB-INF folder
};

// The drive path of WEB-INF, as the server library names it.
extern const char* const kWebInfDrivePath;

// The deployment descriptors that the host writes when they are missing:
// one with the WSD-Print endpoint, and its stand-by copy without it.
extern const char* const kWebXml;
extern const char* const kNoWebXml;

// Off Windows, points VARN_DRIVE_ROOT at the web root (`webRoot`, by
// default <dataDir>/drives), where the server's "C:\..." paths land; this
// must happen before the library is loaded. Raises std::runtime_error when
// it cannot.
void pointDriveRoot(const std::string& dataDir,
                    const std::optional<std::string>& webRoot);

// Sets the folder `dataDir` up; `note` receives one line for each thing
// created. Raises std::runtime_error, naming the path, when a folder or file
// cannot be made, or when a folder on the way to the web application is a
// link or not a folder. A file name that is taken (by a link too) is left
// as it is.
DataFolder prepareDataFolder(
    const std::string& dataDir,
    const std::function<void(const std::string&)>& note);

// The largest file the host reads from the data folder (backends.conf,
// the web descriptors): 1 MiB. Its files are opened through
// data/data_files.h.
constexpr std::size_t kMaxDataFileBytes = 1u << 20;

}  // namespace varn::sorvhost
