// Creating the data folder and the web application's files.
#include "data/data_folder.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "data/secret.h"
#include "data/seed.h"
#include "varn/regular_file.h"
#include "velk/velk.h"
#if !defined(_WIN32)
#include "winfile/winfile.h"
#endif

namespace fs = std::filesystem;

namespace varn::sorvhost {

const char* const kWebInfDrivePath =
    "C:\\varn\\web\\base\\webapps\\StableWSDiscoveryEndpoint\\WEB-INF";

const char* const kWebXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- WSD-Print discovery endpoint: the service is on. -->\n"
    "<web-app version=\"3.1\">\n"
    "  <display-name>StableWSDiscoveryEndpoint</display-name>\n"
    "  <servlet>\n"
    "    <servlet-name>WsdPrintDiscovery</servlet-name>\n"
    "    <servlet-class>varn.wsd.DiscoveryEndpoint</servlet-class>\n"
    "    <load-on-startup>1</load-on-startup>\n"
    "  </servlet>\n"
    "  <servlet-mapping>\n"
    "    <servlet-name>WsdPrintDiscovery</servlet-name>\n"
    "    <url-pattern>/wsd/*</url-pattern>\n"
    "  </servlet-mapping>\n"
    "</web-app>\n";

const char* const kNoWebXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- WSD-Print discovery endpoint: the service is off. -->\n"
    "<web-app version=\"3.1\">\n"
    "  <display-name>StableWSDiscoveryEndpoint</display-name>\n"
    "</web-app>\n";

namespace {

void makeFolder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) {
    throw std::runtime_error("cannot create the folder " + dir.string() +
                             (ec ? ": " + ec.message() : std::string()));
  }
}

// Writes `text` to `path` unless something is at the name (a link
// included, which is never followed); true if it wrote.
bool writeIfMissing(const fs::path& path, const std::string& text) {
  return varn::file::createNewFile(path.string(), text);
}

}  // namespace

bool readWholeFile(const fs::path& path, std::string& text) {
  return varn::file::readRegularFile(path.string(), kMaxDataFileBytes, text);
}

void pointDriveRoot(const std::string& dataDir,
                    const std::optional<std::string>& webRoot) {
#if defined(_WIN32)
  (void)dataDir;
  (void)webRoot;
#else
  const std::string root =
      webRoot ? *webRoot : (fs::path(dataDir) / "drives").string();
  if (setenv("VARN_DRIVE_ROOT", root.c_str(), 1) != 0) {
    throw std::runtime_error("cannot set VARN_DRIVE_ROOT");
  }
#endif
}

std::string dataFolderName(const std::optional<std::string>& option) {
  if (option) return *option;
  const char* named = std::getenv(kDataVariable);
  if (named != nullptr && *named != '\0') return named;
  return "sorv-data";
}

DataFolder dataFolderAt(const std::string& dataDir) {
  DataFolder folder;
  folder.dir = fs::path(dataDir);
  folder.storeFile = folder.dir / "settings.store";
  folder.seedFile = folder.dir / "backends.conf";
#if defined(_WIN32)
  folder.webInf = fs::path(kWebInfDrivePath);
#else
  folder.webInf = fs::path(winfile::localPath(kWebInfDrivePath));
#endif
  return folder;
}

void createDataFolder(const DataFolder& folder,
                      const std::function<void(const std::string&)>& note) {
  std::error_code ec;
  if (!fs::is_directory(folder.dir, ec)) {
    makeFolder(folder.dir);
    note("created the data folder " + folder.dir.string());
  }
  if (writeIfMissing(folder.seedFile, defaultSeedText())) {
    note("wrote the default back-end state to " + folder.seedFile.string() +
         " (edit it freely)");
  }
  makeFolder(folder.webInf);
  const bool wroteWeb = writeIfMissing(folder.webInf / "web.xml", kWebXml);
  const bool wroteNoWeb =
      writeIfMissing(folder.webInf / "noweb.xml", kNoWebXml);
  if (wroteWeb || wroteNoWeb) {
    std::string what = wroteWeb && wroteNoWeb ? "web.xml and noweb.xml"
                       : wroteWeb             ? "web.xml"
                                              : "noweb.xml";
    note("wrote " + what + " to " + folder.webInf.string());
  }
}

namespace {
bool secretRule(const std::string& key) { return isSecretKey(key); }
}  // namespace

void openStore(const DataFolder& folder) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(folder.storeFile, ec);
  if (status.type() == fs::file_type::not_found) {
    velk::useMemory();
    return;
  }
  useStoreFile(folder);
}

void useStoreFile(const DataFolder& folder) {
  // A plain entry for a password key is damage, never a password.
  velk::useFile(folder.storeFile.string(), &secretRule);
}

std::string seedTextOf(const DataFolder& folder) {
  std::string text;
  if (!readWholeFile(folder.seedFile, text)) text = defaultSeedText();
  return text;
}

}  // namespace varn::sorvhost
