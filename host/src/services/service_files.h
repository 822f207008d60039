// The files a network service keeps for itself in the data folder: its own
// folder, readable by the owner alone, reached through SafeFolder (see
// varn/safe_folder.h: no link is followed at any component, and a planted
// object is an error naming its path). Nothing here runs on a service's
// thread of its own unless that thread calls it; every call may block on
// the disk, none waits on anything else.
#pragma once

#include <filesystem>
#include <string>

#include "varn/safe_folder.h"

namespace varn::sorvhost {

// Opens the service's folder <dataDir>/<name>, made when missing, and makes
// it readable, writable and searchable by its owner alone. Raises
// std::runtime_error naming the path. Inline, so that the WSD-Print
// responder's library shares it without linking the host's.
inline varn::file::SafeFolder openServiceFolder(
    const std::filesystem::path& dataDir, const std::string& name) {
  varn::file::SafeFolder folder =
      varn::file::SafeFolder::open(dataDir.string(), name, true, 0700);
  folder.restrictToOwner();
  return folder;
}

}  // namespace varn::sorvhost
