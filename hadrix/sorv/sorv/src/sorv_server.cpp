// SorvServer: creation, registration and tear-down of the process's server.
#include "sorv/sorv_server.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "activeobject/IActiveObject.h"
#include "activeobject/IObjectFactory.h"
#include "sorv_server_session.h"
#include "sorv_settings.h"
#include "sorv_trace.h"
#include "velk/velk.h"
#include "winfile/winfile.h"

template class std::enable_shared_from_this<varn::hadrix::sorv::SorvServer>;

namespace varn::hadrix::sorv {

namespace {

// getSettingsServer calls over the life of the process; never reset.
std::atomic<std::int32_t> settingsServerCalls{0};

constexpr const char kWebXml[] =
    "C:\\varn\\web\\base\\webapps\\StableWSDiscoveryEndpoint\\WEB-INF\\"
    "web.xml";
constexpr const char kNoWebXml[] =
    "C:\\varn\\web\\base\\webapps\\StableWSDiscoveryEndpoint\\WEB-INF\\"
    "noweb.xml";

constexpr const char kUnregistered[] =
    "SorvServer::registerClient: the server has been unregistered";

// Releases the handles from first to last and empties the list.
void releaseInOrder(std::vector<std::shared_ptr<ServerSession>>& sessions) {
  for (auto& session : sessions) session.reset();
  sessions.clear();
}

// Moves the sessions whose client has ended them from `sessions` to `ended`,
// keeping the order of both. Changes nothing if it cannot allocate.
void takeEnded(std::vector<std::shared_ptr<ServerSession>>& sessions,
               std::vector<std::shared_ptr<ServerSession>>& ended) {
  std::size_t count = 0;
  for (const auto& session : sessions) count += session->hasEnded() ? 1 : 0;
  if (count == 0) return;
  // A session that ends from here on stays listed until the next call.
  ended.reserve(count);
  auto kept = sessions.begin();
  for (auto& session : sessions) {
    if (ended.size() < count && session->hasEnded()) {
      ended.push_back(std::move(session));
    } else {
      if (&*kept != &session) *kept = std::move(session);
      ++kept;
    }
  }
  sessions.erase(kept, sessions.end());
}

}  // namespace

std::shared_ptr<varn::iface::sorvi::ISorv> SorvServer::sServer;

std::shared_ptr<varn::iface::sorvi::ISorv> SorvServer::getInstance() {
  if (!sServer) {
    // The constructor is protected, which std::make_shared cannot reach.
    sServer = std::shared_ptr<SorvServer>(new SorvServer());
  }
  return sServer;
}

SorvServer::SorvServer()
    : activeObject_(varn::activeobject::IObjectFactory::GetObjectFactory()
                        ->createActiveObject(std::string("SorvServer"))) {
  SORV_TRACE(2, "varn::hadrix::sorv::SorvServer::SorvServer",
             "Created [" SORV_ADDRESS "]\n", detail::address(this));
}

SorvServer::SorvServer(const SorvServer& other)
    : varn::iface::sorvi::ISorv(other),
      std::enable_shared_from_this<SorvServer>(other) {
  std::lock_guard<std::mutex> lock(other.mutex_);
  activeObject_ = other.activeObject_;
  sessions_ = other.sessions_;
}

SorvServer::~SorvServer() {
  SORV_TRACE(2, "varn::hadrix::sorv::SorvServer::~SorvServer",
             "Destroy [" SORV_ADDRESS "]\n", detail::address(this));
  // The sessions are released, not unregistered.
  releaseInOrder(sessions_);
  activeObject_.reset();
}

void SorvServer::registerServer() { ISorv::RegisterServer(shared_from_this()); }

void SorvServer::unregisterServer() {
  SORV_TRACE_ENTRY(2, "varn::hadrix::sorv::SorvServer::unregisterServer");
  // Take the sessions and the active object out under the lock, so that a
  // late registerClient finds the server closed, and call out without it.
  std::vector<std::shared_ptr<ServerSession>> sessions;
  std::shared_ptr<varn::activeobject::IActiveObject> activeObject;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions.swap(sessions_);
    activeObject.swap(activeObject_);
  }
  // The local list holds every handle until the end, so the walk needs no
  // copies. Sessions that their clients ended are not unregistered again.
  try {
    for (const auto& session : sessions) {
      if (!session->hasEnded()) session->unregisterClient();
    }
  } catch (...) {
    // An unregisterClient raised (its trace can): put everything back, so
    // that the server stays registered and a retry unregisters the
    // sessions not reached yet, skipping those ended by now. Nothing was
    // listed meanwhile, since registerClient refuses a server without its
    // active object, so the swaps allocate nothing and cannot fail.
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.swap(sessions);
    activeObject_.swap(activeObject);
    throw;
  }
  releaseInOrder(sessions);
  activeObject.reset();
  ISorv::UnregisterServer();
  // May destroy this server: nothing touches it afterwards.
  sServer.reset();
}

void SorvServer::initServer() {}

void SorvServer::connectServer() {}

void SorvServer::disconnectServer() { velk::disconnect(); }

void SorvServer::configureWebService() const {
  SORV_TRACE(2, "varn::hadrix::sorv::SorvServer::configureWebService",
             "Disabling WSD-Print");
  // Failures are not reported; the copy is tried even if the delete failed.
  (void)DeleteFileA(kWebXml);
  (void)CopyFileA(kNoWebXml, kWebXml, FALSE);
}

std::shared_ptr<varn::iface::sorvi::ISettings> SorvServer::getSettingsServer(
    const std::string& /*name*/) {
  if (settingsServerCalls.fetch_add(1) != 0) {
    SORV_EVENT(3, "varn::hadrix::sorv::SorvServer::getSettingsServer",
               "Getting the settings server more than once is forbidden!");
  }
  return std::make_shared<settings>();
}

std::shared_ptr<varn::iface::sorvi::IServerSession> SorvServer::registerClient(
    const std::string& name) {
  SORV_TRACE_ENTRY(2, "varn::hadrix::sorv::SorvServer::registerClient");
  std::shared_ptr<varn::activeobject::IActiveObject> activeObject;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    activeObject = activeObject_;
  }
  if (!activeObject) throw std::logic_error(kUnregistered);
  auto session = std::make_shared<ServerSession>(name, std::move(activeObject));
  // Released after the lock is given up, from first to last: the list's
  // handle may be the last one of an ended session.
  std::vector<std::shared_ptr<ServerSession>> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // unregisterServer() may have run meanwhile; then the session is not
    // listed and goes with this call.
    if (!activeObject_) throw std::logic_error(kUnregistered);
    // Dropping ended sessions first: if listing the new one fails, it is
    // not listed, and the ended ones are gone either way.
    if (sessions_.size() < kExactSweep || sessions_.size() >= sweepAt_) {
      takeEnded(sessions_, ended);
      sweepAt_ = 2 * sessions_.size();
    }
    sessions_.push_back(session);
  }
  releaseInOrder(ended);
  return session;
}

}  // namespace varn::hadrix::sorv
