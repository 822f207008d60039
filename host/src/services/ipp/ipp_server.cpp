// IppServer's members, on the caller's thread: start() reads the settings,
// takes the port, prepares the credentials and starts the accepting and
// polling threads; stop() ends them all. Where libcups is missing, the
// stand-in that refuses to start. What the threads do is in the files
// ipp_server_impl.h lists.
#include "services/ipp/ipp_server.h"

#if defined(SORV_HAVE_CUPS_SERVER)

#include <sys/socket.h>
#include <unistd.h>

#include "services/ipp/ipp_server_impl.h"

#endif

namespace varn::sorvhost::ipp {

#if !defined(SORV_HAVE_CUPS_SERVER)

struct IppServer::Impl {};

bool IppServer::available() { return false; }
IppServer::IppServer() = default;
IppServer::~IppServer() = default;
bool IppServer::start(const IppServerConfig&, IppServerSources,
                      std::string& error) {
  error = "this build has no IPP server (libcups was not found)";
  return false;
}
std::int32_t IppServer::port() const { return 0; }
bool IppServer::listening() const { return false; }
bool IppServer::encrypted() const { return false; }
void IppServer::stop() {}

#else

bool IppServer::available() { return true; }

IppServer::IppServer() = default;

IppServer::~IppServer() { stop(); }

bool IppServer::start(const IppServerConfig& config, IppServerSources sources,
                      std::string& error) {
  if (impl_) {
    error = "the IPP server runs already";
    return false;
  }
  auto impl = std::make_unique<Impl>();
  impl->config = config;
  impl->sources = std::move(sources);
  impl->logins = std::make_unique<AdminLogin>(impl->config.note);
  // What clients cause goes wrong on the server's side: at warning.
  impl->clientNotes = std::make_unique<ClientNotes>(
      [server = impl.get()](const std::string& line) { server->warn(line); });
  try {
    impl->sources.settings(impl->settings);
  } catch (const std::exception& e) {
    error = std::string("cannot read the IPP server's settings: ") + e.what();
    return false;
  }
  impl->wanted = impl->settings.enabled;
  // The port is taken at start even when the flag is off, so that a free
  // port (0) is known. A port in use is taken as soon as it is free (the
  // accepting thread tries every second); an address that cannot be
  // bound at all fails now.
  std::int32_t bound = config.port;
  bool retry = false;
  const int fd = openListener(config.address, config.port, bound, error, retry);
  if (fd < 0 && !(retry && config.port != 0)) return false;
  impl->port = bound;
  if (fd < 0) {
    impl->warn("ipp: " + error + "; trying again every second");
    impl->retrying = true;
    error.clear();
  } else if (impl->wanted) {
    impl->listenFd = fd;
  } else {
    ::close(fd);
  }
  if (!config.stateDir.empty()) {
    std::string why;
    impl->tlsOffered =
        prepareCredentials(config.stateDir, impl->tlsCredentials, why);
    if (!impl->tlsOffered) impl->warn("ipp: no ipps: " + why);
  }
  if (!impl->wake.open(error)) {
    error = "cannot make a pipe: " + error;
    if (impl->listenFd >= 0) ::close(impl->listenFd);
    return false;
  }
  Impl* server = impl.get();
  impl->acceptor = std::thread([server] { server->acceptLoop(); });
  impl->poller = std::thread([server] { server->pollSettings(); });
  impl_ = std::move(impl);
  return true;
}

std::int32_t IppServer::port() const { return impl_ ? impl_->port : 0; }

bool IppServer::listening() const {
  if (!impl_) return false;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->listenFd >= 0;
}

bool IppServer::encrypted() const { return impl_ && impl_->tlsOffered; }

void IppServer::stop() {
  if (!impl_) return;
  Impl& s = *impl_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stopping = true;
    for (Connection& c : s.connections) {
      if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
    }
  }
  s.changed.notify_all();
  s.wakeAcceptor();
  s.acceptor.join();
  s.poller.join();
  for (Connection& c : s.connections) c.thread.join();
  s.connections.clear();
  if (s.listenFd >= 0) ::close(s.listenFd);
  s.wake.close();
  impl_.reset();
}

#endif

}  // namespace varn::sorvhost::ipp
