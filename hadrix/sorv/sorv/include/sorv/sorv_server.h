// SorvServer: the process's one remote-management server. The host creates
// it with getInstance(), registers it with the interface layer and tears it
// down with unregisterServer(); clients reach it through ISorv.
//
// The host's order: getInstance(), registerServer(), ..., unregisterServer(),
// and only then unload the library. Unloading after registerServer() without
// unregisterServer() leaves the interface layer holding a server whose code
// is gone: the next client call through it crashes. At unload the library
// releases the instance it still holds; the server is destroyed then if no
// other handle is left, its sessions released but not unregistered.
//
// Threads: getInstance(), registerServer() and unregisterServer() are the
// host's and run on one thread at a time, never overlapping each other.
// registerClient and getSettingsServer may come on any thread and overlap
// each other and unregisterServer(). The library starts no thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sorv/export.h"
#include "sorvi/ISorv.h"

namespace varn::activeobject {
class IActiveObject;
}

namespace varn::hadrix::sorv {
class ServerSession;
class SorvServer;
}  // namespace varn::hadrix::sorv

// The shared-from-this base is instantiated once, in the library, so that
// its members are exported with the class (on Windows through sorv.def).
extern template class std::enable_shared_from_this<
    varn::hadrix::sorv::SorvServer>;

namespace varn::hadrix::sorv {

class SORV_API SorvServer : public varn::iface::sorvi::ISorv,
                            public std::enable_shared_from_this<SorvServer> {
 public:
  // The one server, created on the first call and on the first call after
  // unregisterServer(); the caller shares it with the library. Errors of the
  // active-object library and of allocation pass to the caller and leave no
  // instance.
  static std::shared_ptr<varn::iface::sorvi::ISorv> getInstance();

  // A copy shares the active object and the sessions, but no shared handle
  // owns it, so it cannot be registered. Traces nothing.
  SorvServer(const SorvServer& other);
  SorvServer& operator=(const SorvServer&) = delete;
  virtual ~SorvServer();

  // Hands the server's own shared handle to the interface layer, in place of
  // any server registered there; raises std::bad_weak_ptr, and registers
  // nothing, when no shared handle owns the server (a copy).
  void registerServer();
  // Calls unregisterClient() on every listed session whose client has not
  // ended it, in the order of registration, forgets them, releases the
  // active object, withdraws the server from the interface layer and forgets
  // the instance. The object lives on while handles to it are held, refusing
  // new clients; what it handed out before (sessions, settings servers and
  // their listeners) stays valid. If an unregisterClient() raises (only its
  // trace can: an allocation or the sink), the error passes to the caller
  // and the server is left registered, with its active object, its instance
  // and every session still listed; the sessions unregistered before the
  // failure are ended, so a later call unregisters only the others and then
  // finishes the tear-down.
  void unregisterServer();
  // Do nothing, in any state.
  void initServer();
  void connectServer();
  // Ends the connection to the secure store; the next access connects again.
  void disconnectServer();
  // Switches the WSD-Print web service off: deletes
  // C:\varn\web\base\webapps\StableWSDiscoveryEndpoint\WEB-INF\web.xml and
  // copies noweb.xml of that folder in its place. Failures are not
  // reported. Calls must not overlap one another: they race on the files.
  void configureWebService() const;

  // See ISorv. A new key/value settings server on every call.
  std::shared_ptr<varn::iface::sorvi::ISettings> getSettingsServer(
      const std::string& name) override;
  // See ISorv. Lists the new session and drops from the list the sessions
  // whose client has ended them, so that a host that runs for years does
  // not grow. While fewer than kExactSweep sessions are listed, every call
  // drops them all, and the list holds only live sessions; beyond, a call
  // drops them once the list has doubled since the last drop, so that a
  // call costs O(1) amortised rather than O(listed sessions). The list then
  // holds fewer than twice the sessions that were live at the last drop:
  // bounded by the most sessions ever live at once, not by those live now
  // (after a peak, its ended sessions stay listed until the list has
  // doubled again). Raises std::logic_error once the server has been
  // unregistered.
  std::shared_ptr<varn::iface::sorvi::IServerSession> registerClient(
      const std::string& name) override;

 protected:
  SorvServer();

 private:
  static std::shared_ptr<varn::iface::sorvi::ISorv> sServer;

  // Lists shorter than this are swept of ended sessions at every
  // registerClient.
  static constexpr std::size_t kExactSweep = 64;

  std::shared_ptr<varn::activeobject::IActiveObject> activeObject_;
  // The live sessions, in the order of registration, and those ended since
  // the last sweep.
  std::vector<std::shared_ptr<ServerSession>> sessions_;
  // The list's size at which registerClient sweeps it next.
  std::size_t sweepAt_ = 0;
  // Guards the three fields above: clients may call on several host threads.
  // Nothing calls out of the server while holding it.
  mutable std::mutex mutex_;
};

}  // namespace varn::hadrix::sorv
