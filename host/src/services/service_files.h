// The files a network service keeps for itself in the data folder: its own
// folder, readable by the owner alone, and the configuration it writes
// afresh at every start. Nothing here runs on a service's thread of its
// own unless that thread calls it; every call may block on the disk.
#pragma once

#include <filesystem>
#include <string>

namespace varn::sorvhost {

// Creates `inner` with every folder above it, and makes `top` (a folder
// above `inner`, or `inner` itself) and `inner` readable, writable and
// searchable by the owner alone. The error line naming `inner` when it
// cannot be made, or empty; a permission that cannot be set is left as it
// is.
std::string makeServiceFolder(const std::filesystem::path& top,
                              const std::filesystem::path& inner);

// Writes `text` to `path`, replacing what it held, under a first line that
// says the serve command wrote it. The error line naming `path`, or empty.
std::string writeServiceFile(const std::filesystem::path& path,
                             const std::string& text);

}  // namespace varn::sorvhost
