// The world every case runs in: the back ends, a mediator that hands them
// out to the system and to the floors alike, the registered server, one
// client session and the settings servers it gave out.
#pragma once

#include <atomic>
#include <memory>

#include "sorvi/IInputChannelStatusListener.h"
#include "sorvi/IInputChannelStatusServer.h"
#include "sorvi/IIppSettingsServer.h"
#include "sorvi/IPavlixSettingsServer.h"
#include "sorvi/IServerSession.h"
#include "sorvi/ISettings.h"
#include "sorvi/ISnmpSettingsServer.h"
#include "sorvi/ISorv.h"
#include "sorvi/IWsdPrintSettingsServer.h"
#include "util/Backends.h"

namespace sorv_bench {

namespace util = com_varn::si::hadrix::util;
namespace sorvi = varn::iface::sorvi;

// The client's listener: it only keeps the value from being optimised away.
class BenchListener : public sorvi::IInputChannelStatusListener {
 public:
  void notifyInputChannelStatus(int value) override;
};

// The library's SNMP back end; it also keeps the observer added last, so
// that a case can deliver a notification straight to it, without the back
// end's own bookkeeping around each update().
class ObservedSnmpBackend : public util::SnmpBackend {
 public:
  void addObserver(util::InputChannelObserver* observer) override;
  void removeObserver(util::InputChannelObserver* observer) override;
  util::InputChannelObserver* observer() const;

 private:
  std::atomic<util::InputChannelObserver*> observer_{nullptr};
};

struct World {
  std::shared_ptr<ObservedSnmpBackend> snmp;
  std::shared_ptr<util::IppBackend> ipp;
  std::shared_ptr<util::PavlixBackend> pavlix;
  std::shared_ptr<util::WsdPrintBackend> wsd;

  std::shared_ptr<sorvi::ISorv> server;
  std::shared_ptr<sorvi::IServerSession> session;
  std::shared_ptr<sorvi::ISettings> settings;
  std::shared_ptr<sorvi::IIppSettingsServer> ipp_settings;
  std::shared_ptr<sorvi::IPavlixSettingsServer> pavlix_settings;
  std::shared_ptr<sorvi::IWsdPrintSettingsServer> wsd_settings;
  std::shared_ptr<sorvi::ISnmpSettingsServer> snmp_settings;
  // The client's listener, installed on snmp_settings, and the status server
  // that installing it handed out.
  std::shared_ptr<sorvi::IInputChannelStatusListener> listener;
  std::shared_ptr<sorvi::IInputChannelStatusServer> status_server;
};

// Sets the process up once: tracing off, a sink that drops every record, the
// secure store in memory, the bench mediator installed, the server created
// and registered, a session and its settings servers handed out.
World& setUpWorld();
World& world();
// Unregisters the server and puts the default mediator back.
void tearDownWorld();

// Registers the server that getInstance() hands out with the interface
// layer, and unregisters it, as the host does.
std::shared_ptr<sorvi::ISorv> startServer();
void stopServer(const std::shared_ptr<sorvi::ISorv>& server);

}  // namespace sorv_bench
