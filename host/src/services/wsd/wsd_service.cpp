// The responder's sources, read through the server.
#include "services/wsd/wsd_service.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "services/snmp/snmp_agent.h"
#include "services/wsd/service_folder.h"
#include "services/wsd/wsd_metadata.h"
#include "services/wsd/wsd_responder.h"
#include "services/wsd/wsd_state.h"
#include "sorvi/IServerSession.h"
#include "sorvi/ISnmpSettingsServer.h"
#include "sorvi/IWsdPrintSettingsServer.h"
#include "util/Backends.h"
#include "velk/velk.h"

namespace varn::sorvhost {

namespace sorvi = iface::sorvi;

namespace {

constexpr const char* kClientName = "sorv-host WSD-Print responder";
constexpr const char* kEnabledKey = "ATTR_WSD_PRINT_ENABLED";
constexpr const char* kSysNameKey = "ATTR_SNMP_SYS_NAME";
constexpr const char* kLocationKey = "ATTR_SNMP_SYS_LOCATION";
constexpr const char* kInfoKey = "ATTR_IPP_PRINTER_INFO";

}  // namespace

struct WsdService::Impl {
  std::shared_ptr<sorvi::IServerSession> session;
  std::shared_ptr<sorvi::IWsdPrintSettingsServer> wsd;
  std::shared_ptr<sorvi::ISnmpSettingsServer> snmp;
  std::shared_ptr<sorvi::ISettings> settings;
  wsd::WsdResponder responder;
  // ATTR_WSD_PRINT_ENABLED as serve's watch last said; shared with the
  // watch's handler, which may outlive this.
  std::shared_ptr<std::atomic<bool>> enabled =
      std::make_shared<std::atomic<bool>>(true);
  // sysName, location and info, read by the enabled source and handed to
  // the sources after it (all on the responder's watcher thread).
  std::string sysName;
  std::string location;
  std::string info;

  wsd::WsdSources sources() {
    wsd::WsdSources s;
    s.discoveryOn = [this] { return wsd->wsdForwardedCall2(); };
    s.serviceEnabled = [this] {
      // What the store's file holds now, also when another process wrote
      // it: brought up to date on this thread (a store that cannot be read
      // raises here, and the responder keeps its values). Never a
      // disconnect, which would make another thread's next read raise.
      velk::refresh();
      const std::vector<sorvi::SettingItem> items =
          settings->getSetting({kSysNameKey, kLocationKey, kInfoKey});
      const auto value = [&](std::size_t i) {
        return i < items.size() ? items[i].getValue() : std::string();
      };
      sysName = value(0);
      location = value(1);
      info = value(2);
      return enabled->load();
    };
    s.metadata = [this] {
      std::map<std::string, std::string> values;
      for (const std::string& key : wsd::metadataKeys()) {
        std::string value = wsd->wsdForwardedCall3(key);
        if (!value.empty()) values.emplace(key, std::move(value));
      }
      return values;
    };
    s.sysName = [this] { return sysName; };
    s.printer = [this] {
      wsd::PrinterFacts facts;
      facts.location = location;
      facts.info = info;
      // The codes and the cut the SNMP agent serves for the same row.
      for (const sorvi::AlertErrorInformation& alert :
           snmp->getSnmpAlertErrorInfoList()) {
        facts.alerts.push_back({alert.isSeverityLevelCritical(),
                                prtGroupCode(alert.getGroup()),
                                prtAlertDescription(alert.getDescription())});
      }
      return facts;
    };
    s.interval = [] {
      return com_varn::si::hadrix::util::processBackends().wsd->interval();
    };
    return s;
  }

  void release() {
    wsd.reset();
    snmp.reset();
    settings.reset();
    if (session) session->unregisterClient();
    session.reset();
  }
};

bool WsdService::available(std::string*) { return true; }

std::string WsdService::deviceUuid(const std::filesystem::path& stateDir) {
  const wsd::ServiceFolder folder(stateDir.parent_path(),
                                  stateDir.filename().string());
  return wsd::deviceUuid(folder);
}

WsdService::WsdService() = default;

WsdService::~WsdService() { stop(); }

bool WsdService::start(const WsdServiceConfig& config,
                       const std::shared_ptr<sorvi::ISorv>& server,
                       std::shared_ptr<sorvi::ISettings> settings,
                       SettingWatch& watch, std::string& error) {
  auto impl = std::make_unique<Impl>();
  impl->settings = std::move(settings);
  impl->enabled->store(watchSwitch(
      watch, kEnabledKey, true,
      [enabled = impl->enabled](bool on) { enabled->store(on); }, config.note));
  impl->session = server->registerClient(kClientName);
  if (!impl->session) {
    error = "the server gave no session";
    return false;
  }
  impl->wsd = impl->session->getWsdPrintSettingsServer();
  if (!impl->wsd) {
    impl->release();
    error = "the session gave no WSD-Print settings server";
    return false;
  }
  impl->snmp = impl->session->getSnmpSettingsServer();
  if (!impl->snmp) {
    impl->release();
    error = "the session gave no SNMP settings server";
    return false;
  }
  wsd::WsdConfig responderConfig;
  // An IPv4 address names the interface that holds it; anything else is a
  // name.
  const bool isAddress =
      !config.interface.empty() &&
      config.interface.find_first_not_of("0123456789.") == std::string::npos;
  (isAddress ? responderConfig.address : responderConfig.interfaceName) =
      config.interface;
  responderConfig.httpPort = static_cast<unsigned short>(config.httpPort);
  responderConfig.stateDir = config.stateDir;
  responderConfig.descriptor = config.descriptor;
  responderConfig.poll = std::chrono::milliseconds(400);
  responderConfig.note = config.note;
  if (!impl->responder.start(responderConfig, impl->sources(), error)) {
    impl->release();
    return false;
  }
  impl_ = std::move(impl);
  return true;
}

std::string WsdService::describe() const {
  if (!impl_) return std::string();
  const wsd::WsdStatus s = impl_->responder.status();
  return "WSD-Print responder on " + s.address +
         (s.address6.empty() ? std::string() : " and " + s.address6) +
         " (UDP 3702, metadata on TCP " + std::to_string(s.httpPort) +
         "), endpoint " + s.endpoint + ", instance " +
         std::to_string(s.instanceId);
}

void WsdService::stop() {
  if (!impl_) return;
  // The watcher thread must have ended before release() resets the pointers its sources use.
  impl_->responder.stop();
  impl_->release();
  impl_.reset();
}

}  // namespace varn::sorvhost
