// SorvServer: creation, registration and tear-down of the process's server.
#include "sorv/sorv_server.h"

#include <atomic>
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
    sessions = sessions_;
    sessions_.clear();
    activeObject.swap(activeObject_);
  }
  for (const auto& entry : sessions) {
    std::shared_ptr<ServerSession> session = entry;
    session->unregisterClient();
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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // unregisterServer() may have run meanwhile; then the session is not
    // listed and goes with this call.
    if (activeObject_) {
      sessions_.push_back(session);
      return session;
    }
  }
  throw std::logic_error(kUnregistered);
}

}  // namespace varn::hadrix::sorv
