// ISorv: the remote-management server that clients reach through the
// interface layer.
//
// Ownership: the server lives under shared handles; the interface layer holds
// one from registration until the server withdraws. Everything the server
// hands out is a new object under a shared handle that the caller owns with
// the server's other users; none of it needs the server to stay alive.
//
// Threads: calls arrive on the host's threads and may overlap; the server
// guards its session list. Once the server has withdrawn (the host's
// unregisterServer()), registerClient raises and getSettingsServer still
// works; handles taken before stay valid.
#pragma once

#include <memory>
#include <string>

#include "sorvi/IServerSession.h"
#include "sorvi/ISettings.h"
#include "sorvi/export.h"

namespace varn::iface::sorvi {

class SORVI_API ISorv {
 public:
  // A new key/value settings server; `name` is not used. The process is
  // meant to take one: every call after its first, counted over the life of
  // the process, reports a diagnostic event and still succeeds. Allocation
  // errors pass to the caller.
  virtual std::shared_ptr<ISettings> getSettingsServer(
      const std::string& name) = 0;
  // A new session for the client `name` (names need not be unique), listed
  // by the server until its client ends it or the server withdraws, which
  // unregisters it. Raises std::logic_error once the server has withdrawn;
  // then nothing is listed.
  virtual std::shared_ptr<IServerSession> registerClient(
      const std::string& name) = 0;
  virtual ~ISorv();

 protected:
  // The interface layer keeps the registered server for its clients, in
  // place of any earlier one, until UnregisterServer(). Both may be called
  // on any thread; connectServer() (sorvi/client.h) sees one or the other.
  static void RegisterServer(std::shared_ptr<ISorv> server);
  static void UnregisterServer();
};

}  // namespace varn::iface::sorvi
