// RemoteClient: the host acting as a remote-management client. It reaches
// the registered server through the interface layer, holds its session and
// the settings servers it obtained, and makes each on first use.
//
// Threads: settings() and sharedSettings() may be called from any thread
// (the SNMP back end's variables reach the store through them); every
// other member on one thread at a time.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sorvi/ISorv.h"

namespace varn::sorvhost {

// Prints each input-channel notification as a line of its own.
class PrintingListener : public iface::sorvi::IInputChannelStatusListener {
 public:
  // Receives the notified status and its line for people.
  using Print = std::function<void(int status, const std::string& line)>;
  explicit PrintingListener(Print print);
  void notifyInputChannelStatus(int value) override;
  // How many notifications arrived so far.
  long heard() const { return heard_.load(); }

 private:
  PrintingListener::Print print_;
  std::atomic<long> heard_{0};
};

class RemoteClient {
 public:
  // The name under which the client registers when a command needs a
  // session and none was registered.
  static constexpr const char* kDefaultName = "sorv-host";

  RemoteClient(std::shared_ptr<iface::sorvi::ISorv> server,
               PrintingListener::Print print);
  ~RemoteClient();
  RemoteClient(const RemoteClient&) = delete;
  RemoteClient& operator=(const RemoteClient&) = delete;

  // Registers under `name`. A current session is ended first; its name is
  // returned.
  std::optional<std::string> registerClient(const std::string& name);
  // Ends the current session; its name, or nothing if there was none.
  std::optional<std::string> unregisterClient();
  const std::string& name() const { return name_; }

  // The key/value settings server. The server hands out one per process
  // without complaint, so the client asks once and keeps it.
  iface::sorvi::ISettings& settings();
  // The same, as a shared handle for another part of the host to keep.
  std::shared_ptr<iface::sorvi::ISettings> sharedSettings();
  iface::sorvi::ISnmpSettingsServer& snmp();
  iface::sorvi::IIppSettingsServer& ipp();
  iface::sorvi::IPavlixSettingsServer& pavlix();
  iface::sorvi::IWsdPrintSettingsServer& wsd();

  // Installs the printing listener with the SNMP settings server.
  void listen();
  bool listening() const { return listening_; }
  const PrintingListener& listener() const { return *listener_; }
  // An input channel status server: the one from listen(), or else one
  // obtained without a listener.
  iface::sorvi::IInputChannelStatusServer& channelStatus();

  // Drops every object of the server that the client holds (the session is
  // left for the server's tear-down to unregister).
  void release();

 private:
  iface::sorvi::IServerSession& session();
  void dropSessionObjects();

  std::shared_ptr<iface::sorvi::ISorv> server_;
  std::shared_ptr<PrintingListener> listener_;
  std::string name_;
  std::shared_ptr<iface::sorvi::IServerSession> session_;
  std::mutex settingsMutex_;  // guards settings_
  std::shared_ptr<iface::sorvi::ISettings> settings_;
  std::shared_ptr<iface::sorvi::ISnmpSettingsServer> snmp_;
  std::shared_ptr<iface::sorvi::IInputChannelStatusServer> status_;
  std::shared_ptr<iface::sorvi::IIppSettingsServer> ipp_;
  std::shared_ptr<iface::sorvi::IPavlixSettingsServer> pavlix_;
  std::shared_ptr<iface::sorvi::IWsdPrintSettingsServer> wsd_;
  bool listening_ = false;
};

}  // namespace varn::sorvhost
