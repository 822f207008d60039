// The responder's folder on the services' SafeFolder.
#include "services/wsd/service_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "services/service_files.h"

namespace varn::sorvhost::wsd {

ServiceFolder::ServiceFolder(const std::filesystem::path& parent,
                             const std::string& name)
    : path_(parent / name), folder_(openServiceFolder(parent, name)) {}

void ServiceFolder::replace(const std::string& name,
                            const std::string& text) const {
  // A link planted at the name goes (never its target); SafeFolder refuses
  // to replace anything else that is not a plain file.
  struct stat info {};
  if (::fstatat(folder_.descriptor(), name.c_str(), &info,
                AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(info.st_mode)) {
    ::unlinkat(folder_.descriptor(), name.c_str(), 0);
  }
  folder_.replaceFile(name, text, 0600, true);
}

}  // namespace varn::sorvhost::wsd
