// The data folder's folders and files, opened through SafeFolder (see
// varn/safe_folder.h): no link is followed at any component below the data
// folder, or from the web root on, and a planted object is an error naming
// its path. Apart from data_folder.h so that only the files that open them
// see the platform's headers. Any thread; every call may block on the disk.
#pragma once

#include <filesystem>
#include <string>

#include "data/data_folder.h"
#include "varn/safe_folder.h"

namespace varn::sorvhost {

// The data folder `dir`, opened (made, with its parents, when `create`);
// raises as SafeFolder::open.
varn::file::SafeFolder openDataFolder(const std::filesystem::path& dir,
                                      bool create = false);

// The web application's WEB-INF folder, reached from the parent of the web
// root with no link followed on the way (the root's own name included);
// made when missing with `create`, `made` hearing each folder made. Raises
// as SafeFolder::open.
varn::file::SafeFolder openWebInf(
    bool create = false,
    const varn::file::SafeFolder::Made& made = varn::file::SafeFolder::Made());

// The whole content of the file `name` of `folder`; false when nothing is
// at the name. A link there is not followed: it, a directory, FIFO or other
// non-regular file, a file above kMaxDataFileBytes, and a file that cannot
// be read raise std::runtime_error naming the path.
bool readWholeFile(const varn::file::SafeFolder& folder,
                   const std::string& name, std::string& text);

}  // namespace varn::sorvhost
