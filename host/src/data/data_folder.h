// The host's data folder: the settings store's file, the back ends' seed
// file, and the web root with the WSD-Print web application. Nothing is
// created until the first command that writes (createDataFolder()): a run
// that only reads leaves no trace, and reads the defaults of what is
// missing. Every folder and file of it is reached through
// varn::file::SafeFolder (data/data_files.h): a link at any component
// below the data folder (or from the web root on) is never followed, and a
// planted object is an error naming its path.
#pragma once

#include <cstddef>
#include <cstdint>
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
  // ipp.port of the seed: serve's IPP server's default port.
  std::int32_t ippPort = 8631;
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

// The variable that names the data folder when --data does not.
inline constexpr const char* kDataVariable = "SORV_DATA";

// The data folder's name: `option` (--data) when given, else SORV_DATA when
// it is set and not empty, else "sorv-data" in the current directory.
std::string dataFolderName(const std::optional<std::string>& option);

// The paths of the data folder `dataDir`; creates nothing.
DataFolder dataFolderAt(const std::string& dataDir);

// Creates what is missing of `folder`: the folder, the default back-end
// seed and the web descriptors; `note` receives one line for each thing
// created. Raises std::runtime_error, naming the path, when a folder or file
// cannot be made, or when a folder on the way to the web application is a
// link or not a folder. A file name that is taken (by a link too) is left
// as it is.
void createDataFolder(const DataFolder& folder,
                      const std::function<void(const std::string&)>& note);

// Points the store at the folder's file when something is at its name (a
// damaged file, or a link, raises as velk::useFile does), and otherwise at
// an empty store in memory, so that reading creates nothing; after
// createDataFolder() a write then goes to the file.
void openStore(const DataFolder& folder);
// The store kept in the folder's file from now on, whether or not it exists
// yet; for a run that writes. Raises as velk::useFile does.
void useStoreFile(const DataFolder& folder);

// The back ends' seed: the text of the folder's backends.conf, or the
// default when there is none (nothing is written). Raises as
// readWholeFile() does.
std::string seedTextOf(const DataFolder& folder);

// The largest file the host reads from the data folder (backends.conf,
// the web descriptors): 1 MiB. Its files are opened through
// data/data_files.h.
constexpr std::size_t kMaxDataFileBytes = 1u << 20;

}  // namespace varn::sorvhost
