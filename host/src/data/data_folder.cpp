// Creating the data folder and the web application's files.
#include "data/data_folder.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "data/seed.h"
#include "varn/regular_file.h"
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

DataFolder prepareDataFolder(
    const std::string& dataDir,
    const std::function<void(const std::string&)>& note) {
  DataFolder folder;
  folder.dir = fs::path(dataDir);
  folder.storeFile = folder.dir / "settings.store";
  folder.seedFile = folder.dir / "backends.conf";

  std::error_code ec;
  if (!fs::is_directory(folder.dir, ec)) {
    makeFolder(folder.dir);
    note("created the data folder " + folder.dir.string());
  }
  if (writeIfMissing(folder.seedFile, defaultSeedText())) {
    note("wrote the default back-end state to " + folder.seedFile.string() +
         " (edit it freely)");
  }

#if defined(_WIN32)
  folder.webInf = fs::path(kWebInfDrivePath);
#else
  folder.webInf = fs::path(winfile::localPath(kWebInfDrivePath));
#endif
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
  return folder;
}

}  // namespace varn::sorvhost
