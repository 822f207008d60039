// Creating the data folder and the web application's files.
#include "data/data_folder.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "data/data_files.h"
#include "data/seed.h"
#include "winfile/winfile.h"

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

bool readWholeFile(const varn::file::SafeFolder& folder,
                   const std::string& name, std::string& text) {
  return folder.readFile(name, kMaxDataFileBytes, text);
}

varn::file::SafeFolder openDataFolder(const fs::path& dir, bool create) {
  return varn::file::SafeFolder::open(dir.string(), std::string(), create);
}

varn::file::SafeFolder openWebInf(bool create,
                                  const varn::file::SafeFolder::Made& made) {
  const winfile::LocalPlace place = winfile::localPlace(kWebInfDrivePath);
  return varn::file::SafeFolder::open(place.start, place.below, create, 0755,
                                      made);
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
  const bool existed = fs::is_directory(folder.dir, ec);
  const varn::file::SafeFolder data = openDataFolder(folder.dir, true);
  if (!existed) note("created the data folder " + folder.dir.string());
  if (data.createFile("backends.conf", defaultSeedText())) {
    note("wrote the default back-end state to " + folder.seedFile.string() +
         " (edit it freely)");
  }

  const varn::file::SafeFolder webInf = openWebInf(true);
  folder.webInf = fs::path(webInf.path());
  const bool wroteWeb = webInf.createFile("web.xml", kWebXml);
  const bool wroteNoWeb = webInf.createFile("noweb.xml", kNoWebXml);
  if (wroteWeb || wroteNoWeb) {
    std::string what = wroteWeb && wroteNoWeb ? "web.xml and noweb.xml"
                       : wroteWeb             ? "web.xml"
                                              : "noweb.xml";
    note("wrote " + what + " to " + folder.webInf.string());
  }
  return folder;
}

}  // namespace varn::sorvhost
