// The host's client state.
#include "client/remote_client.h"

#include <stdexcept>
#include <utility>

namespace varn::sorvhost {

namespace sorvi = iface::sorvi;

PrintingListener::PrintingListener(Print print) : print_(std::move(print)) {}

void PrintingListener::notifyInputChannelStatus(int value) {
  // Counted before printing, so heard() already includes this notification while print_ runs.
  // runSnmpNotify relies on the count to tell whether a value was delivered.
  ++heard_;
  print_(value, "notification: input channel status " + std::to_string(value));
}

// The listener is made once and outlives single sessions, so its count carries on when the client
// registers again.
RemoteClient::RemoteClient(std::shared_ptr<sorvi::ISorv> server,
                           PrintingListener::Print print)
    : server_(std::move(server)),
      listener_(std::make_shared<PrintingListener>(std::move(print))) {}

RemoteClient::~RemoteClient() { release(); }

std::optional<std::string> RemoteClient::registerClient(
    const std::string& name) {
  // The old session ends before the new one is asked for. If the server then gives none, the
  // client is left with no session and an empty name, not with the old session.
  std::optional<std::string> ended = unregisterClient();
  session_ = server_->registerClient(name);
  if (!session_) throw std::runtime_error("the server gave no session");
  name_ = name;
  return ended;
}

std::optional<std::string> RemoteClient::unregisterClient() {
  if (!session_) return std::nullopt;
  // These objects came from the session, so they are let go while it is still registered; the
  // getters fetch new ones from the next session.
  dropSessionObjects();
  session_->unregisterClient();
  session_.reset();
  // Hands back the old name and empties name_ in one step, so no name remains without a session.
  return std::exchange(name_, std::string());
}

sorvi::IServerSession& RemoteClient::session() {
  if (!session_) registerClient(kDefaultName);
  return *session_;
}

sorvi::ISettings& RemoteClient::settings() { return *sharedSettings(); }

std::shared_ptr<sorvi::ISettings> RemoteClient::sharedSettings() {
  // Held across the request to the server, so two threads asking at once for the first time share
  // one object.
  std::lock_guard<std::mutex> lock(settingsMutex_);
  if (!settings_) {
    // Needs no session: without one, the default name is used. The object is kept across later
    // registrations, so the name given at the first request is the one that counts.
    settings_ = server_->getSettingsServer(session_ ? name_ : kDefaultName);
    if (!settings_)
      throw std::runtime_error("the server gave no settings server");
  }
  return settings_;
}

namespace {
template <class T>
T& require(const std::shared_ptr<T>& object, const char* what) {
  // A null result is not remembered: the getter's own test finds the pointer empty next time and
  // asks the session again.
  if (!object)
    throw std::runtime_error(std::string("the session gave no ") + what);
  return *object;
}
}  // namespace

sorvi::ISnmpSettingsServer& RemoteClient::snmp() {
  if (!snmp_) snmp_ = session().getSnmpSettingsServer();
  return require(snmp_, "SNMP settings server");
}

sorvi::IIppSettingsServer& RemoteClient::ipp() {
  if (!ipp_) ipp_ = session().getIppSettingsServer();
  return require(ipp_, "IPP settings server");
}

sorvi::IPavlixSettingsServer& RemoteClient::pavlix() {
  if (!pavlix_) pavlix_ = session().getPavlixSettingsServer();
  return require(pavlix_, "Pavlix settings server");
}

sorvi::IWsdPrintSettingsServer& RemoteClient::wsd() {
  if (!wsd_) wsd_ = session().getWsdPrintSettingsServer();
  return require(wsd_, "WSD-Print settings server");
}

void RemoteClient::listen() {
  status_ = snmp().getInputChannelStatusServer(listener_);
  listening_ = true;
}

sorvi::IInputChannelStatusServer& RemoteClient::channelStatus() {
  // Asking with no listener would replace one that listen() installed.
  if (!status_) status_ = snmp().getInputChannelStatusServer(nullptr);
  return require(status_, "input channel status server");
}

void RemoteClient::dropSessionObjects() {
  // The status server was obtained from the SNMP settings server, so it goes first.
  status_.reset();
  snmp_.reset();
  ipp_.reset();
  pavlix_.reset();
  wsd_.reset();
  listening_ = false;
}

void RemoteClient::release() {
  dropSessionObjects();
  {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    settings_.reset();
  }
  session_.reset();
  // The server goes last, after the objects obtained through it. A second call finds empty
  // pointers and does nothing, so the destructor may follow an explicit release().
  server_.reset();
}

}  // namespace varn::sorvhost
