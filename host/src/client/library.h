// The server library, loaded at run time as the printer controller's host
// loads it, and the exported members of its SorvServer.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sorvi/ISorv.h"

namespace varn::sorvhost {

// The folder of the running executable, with its trailing separator;
// empty when the system does not say.
std::string programFolder();
// The file name of the library: libsorv.so, or sorv.dll on Windows.
std::string defaultLibraryName();
// That file beside the running executable; for an installed host whose
// library is not beside it, the one in the installed library folder.
std::string defaultLibraryPath();

// A loaded server library. Destroying it unloads the library, so every
// object that the library made must be gone by then. One thread uses it
// (file() keeps what it found).
class SorvLibrary {
 public:
  // Loads `path` and looks up the members; on failure returns nothing and
  // sets `error` to a message naming the file and what is missing.
  static std::unique_ptr<SorvLibrary> load(const std::string& path,
                                           std::string& error);
  ~SorvLibrary();
  SorvLibrary(const SorvLibrary&) = delete;
  SorvLibrary& operator=(const SorvLibrary&) = delete;

  // The file that was loaded, its symbolic links resolved (once: each
  // resolution reads every folder of the path).
  std::string file() const;
  // The library's version: on Linux from the file's name (libsorv.so.1.0.0),
  // on Windows its image version (1.0); "unknown" when it carries none.
  std::string version() const;

  // SorvServer::getInstance().
  std::shared_ptr<iface::sorvi::ISorv> getInstance() const;
  // The members below take the server that getInstance() handed out.
  void registerServer(iface::sorvi::ISorv& server) const;
  void unregisterServer(iface::sorvi::ISorv& server) const;
  void configureWebService(const iface::sorvi::ISorv& server) const;

  struct Members;

 private:
  SorvLibrary(void* handle, const Members& members);

  std::string resolvedFile() const;

  void* handle_;
  std::unique_ptr<Members> members_;
  mutable std::optional<std::string> file_;
};

}  // namespace varn::sorvhost
