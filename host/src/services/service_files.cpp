// A service's own folder and the files it writes.
#include "services/service_files.h"

namespace varn::sorvhost {

varn::file::SafeFolder openServiceFolder(const std::filesystem::path& dataDir,
                                         const std::string& name) {
  varn::file::SafeFolder folder =
      varn::file::SafeFolder::open(dataDir.string(), name, true, 0700);
  folder.restrictToOwner();
  return folder;
}

}  // namespace varn::sorvhost
