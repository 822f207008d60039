// Creating the data folder and the web application's files.
#include "data/data_folder.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "data/data_files.h"
#include "data/secret.h"
#include "data/seed.h"
#include "velk/velk.h"
#include "winfile/winfile.h"

namespace fs = std::filesystem;

namespace varn::sorvhost {

// Works out where the host's files lie, creates the missing ones and chooses what backs the
// settings store. Paths come first: dataFolderName() picks the name, pointDriveRoot() sets where
// drive paths land, and dataFolderAt() fills in a DataFolder without touching the disk. A run that
// writes then uses createDataFolder() and useStoreFile(); one that only reads uses openStore() and
// seedTextOf(), which fall back to memory and the default seed.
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
  // Splits the drive path into a starting folder and the part below it, so that SafeFolder checks
  // the components of that lower part as it walks them.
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
  // With no web root given, the data folder "sorv-data" yields "sorv-data/drives". The last
  // argument of setenv() replaces a value inherited from the environment.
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
  // ippPort keeps its default here, because the seed is not read.
  DataFolder folder;
  folder.dir = fs::path(dataDir);
  folder.storeFile = folder.dir / "settings.store";
  folder.seedFile = folder.dir / "backends.conf";
#if defined(_WIN32)
  folder.webInf = fs::path(kWebInfDrivePath);
#else
  // Off Windows this depends on the drive root, so pointDriveRoot() has to come before it.
  folder.webInf = fs::path(winfile::localPath(kWebInfDrivePath));
#endif
  return folder;
}

void createDataFolder(const DataFolder& folder,
                      const std::function<void(const std::string&)>& note) {
  std::error_code ec;
  // Asked before openDataFolder(), which creates the folder and would make the answer true every
  // time. With the error code, a failed check counts as not existing instead of throwing.
  const bool existed = fs::is_directory(folder.dir, ec);
  const varn::file::SafeFolder data = openDataFolder(folder.dir, true);
  if (!existed) note("created the data folder " + folder.dir.string());
  // createFile() reports whether it wrote the file, so a second run keeps an edited seed and
  // prints no note.
  if (data.createFile("backends.conf", defaultSeedText())) {
    note("wrote the default back-end state to " + folder.seedFile.string() +
         " (edit it freely)");
  }

  // The data folder and seed are already in place by now; if this raises they remain, and a later
  // run adds just what is still missing.
  const varn::file::SafeFolder webInf = openWebInf(true);
  const bool wroteWeb = webInf.createFile("web.xml", kWebXml);
  const bool wroteNoWeb = webInf.createFile("noweb.xml", kNoWebXml);
  if (wroteWeb || wroteNoWeb) {
    std::string what = wroteWeb && wroteNoWeb ? "web.xml and noweb.xml"
                       : wroteWeb             ? "web.xml"
                                              : "noweb.xml";
    note("wrote " + what + " to " + webInf.path());
  }
}

namespace {
bool secretRule(const std::string& key) { return isSecretKey(key); }
}  // namespace

void openStore(const DataFolder& folder) {
  std::error_code ec;
  // symlink_status() looks at the name itself, so a dangling link counts as present and goes to
  // useStoreFile(). So does a name that cannot be examined: only a definite "not found" selects
  // the memory store, and other trouble is not mistaken for empty settings.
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
  std::error_code ec;
  std::string text;
  // The folder is tested first because openDataFolder() without create needs it to exist. A
  // missing folder or file leads to the default text, whereas a file that cannot be read raises
  // and is not replaced by the default.
  if (fs::symlink_status(folder.dir, ec).type() == fs::file_type::not_found ||
      !readWholeFile(openDataFolder(folder.dir), "backends.conf", text)) {
    text = defaultSeedText();
  }
  return text;
}

}  // namespace varn::sorvhost
