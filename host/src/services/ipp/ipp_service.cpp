// The IPP server's sources over the server's session and the store.
#include "services/ipp/ipp_service.h"

#include <atomic>
#include <stdexcept>
#include <vector>

#include "services/setting_watch.h"
#include "services/snmp/snmp_agent.h"
#include "sorvi/IIppSettingsServer.h"
#include "sorvi/IServerSession.h"
#include "sorvi/ISnmpSettingsServer.h"
#include "sorvi/SettingItem.h"
#include "util/Backends.h"
#include "velk/velk.h"

namespace varn::sorvhost::ipp {

namespace sorvi = iface::sorvi;

namespace {

constexpr const char* kClientName = "sorv-host IPP server";
constexpr const char* kNameKey = "ATTR_SNMP_SYS_NAME";
constexpr const char* kAdminKey = "ATTR_SNMP_ADMIN_PASSWORD";
constexpr const char* kEnabledKey = "ATTR_IPP_ENABLED";

sorvi::SettingItem item(const char* key, const std::string& value) {
  sorvi::SettingItem i;
  i.setKey(key);
  i.setValue(value);
  return i;
}

}  // namespace

void storeChange(sorvi::ISettings& settings, const IppChange& change) {
  std::vector<sorvi::SettingItem> items;
  if (change.location) items.push_back(item(kLocationKey, *change.location));
  if (change.info) items.push_back(item(kInfoKey, *change.info));
  if (items.empty()) return;
  // The settings server writes item by item; the group makes them one
  // change of the store.
  velk::WriteGroup group;
  settings.setSetting(items);
  group.commit();
}

struct IppService::Client {
  std::shared_ptr<sorvi::IServerSession> session;
  std::shared_ptr<sorvi::IIppSettingsServer> ipp;
  std::shared_ptr<sorvi::ISnmpSettingsServer> snmp;
  std::shared_ptr<sorvi::ISettings> settings;
  // ATTR_IPP_ENABLED as the watch last said; shared with its handler,
  // which may outlive the client.
  std::shared_ptr<std::atomic<bool>> enabled =
      std::make_shared<std::atomic<bool>>(true);

  // Drops the settings servers before the session they came from is unregistered. The null check
  // lets it run twice or without a session. Afterwards the sources would call through null
  // pointers, so no server thread may still be using them.
  void release() {
    ipp.reset();
    snmp.reset();
    settings.reset();
    if (session) session->unregisterClient();
    session.reset();
  }

  IppServerSources sources() {
    IppServerSources s;
    s.settings = [this](IppStoreSettings& out) {
      // What the store's file holds now, also when another process wrote
      // it: read without the writers' lock, and only when it changed.
      velk::refresh();
      std::vector<sorvi::SettingItem> items =
          settings->getSetting({kNameKey, kLocationKey, kInfoKey, kAdminKey});
      if (items.size() != 4)
        throw std::runtime_error("the store gave no value");
      out.name = items[0].getValue();
      out.location = items[1].getValue();
      out.info = items[2].getValue();
      out.adminKey.text() = items[3].getValue();
      out.enabled = enabled->load();
      items[3].setValue(std::string());
    };
    s.alerts = [this] {
      std::vector<IppAlert> alerts;
      for (const sorvi::AlertErrorInformation& alert :
           snmp->getSnmpAlertErrorInfoList()) {
        // The codes the SNMP agent serves for the same row.
        alerts.push_back({alert.isSeverityLevelCritical(),
                          prtTrainingLevelCode(alert.getTrainingLevel()),
                          prtGroupCode(alert.getGroup()),
                          alert.getDescription()});
      }
      return alerts;
    };
    s.integers = [] {
      return com_varn::si::hadrix::util::processBackends().ipp->attributes();
    };
    s.apply = [this](const IppChange& change) {
      storeChange(*settings, change);
      for (const auto& [name, value] : change.integers) {
        ipp->ippForwardedCall(name, value);
      }
    };
    return s;
  }
};

IppService::IppService() = default;

IppService::~IppService() { stop(); }

bool IppService::start(const std::shared_ptr<sorvi::ISorv>& server,
                       const std::shared_ptr<sorvi::ISettings>& settings,
                       SettingWatch& watch, const IppServerConfig& config,
                       std::string& error) {
  auto client = std::make_unique<Client>();
  client->settings = settings;
  client->enabled->store(watchSwitch(
      watch, kEnabledKey, true,
      [enabled = client->enabled](bool on) { enabled->store(on); },
      config.note));
  client->session = server->registerClient(kClientName);
  if (!client->session) {
    error = "the server gave the IPP server no session";
    return false;
  }
  client->ipp = client->session->getIppSettingsServer();
  client->snmp = client->session->getSnmpSettingsServer();
  if (!client->ipp || !client->snmp) {
    error = "the session gave the IPP server no settings servers";
    client->release();
    return false;
  }
  client_ = std::move(client);
  if (!server_->start(config, client_->sources(), error)) {
    client_->release();
    client_.reset();
    return false;
  }
  return true;
}

bool IppService::restart(const IppServerConfig& config, std::string& error) {
  if (!client_) {
    error = "the IPP server is not running";
    return false;
  }
  server_->stop();
  server_ = std::make_unique<IppServer>();
  return server_->start(config, client_->sources(), error);
}

void IppService::stop() {
  server_->stop();
  if (client_) {
    std::unique_ptr<Client> client = std::move(client_);
    client->release();
  }
}

}  // namespace varn::sorvhost::ipp
