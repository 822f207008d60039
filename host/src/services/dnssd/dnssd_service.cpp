/*
 * Merges a fixed printer description with three settings that may change at run time, and hands
 * the result to the announcer. start() registers a handler for each setting and keeps the value
 * that registration returns; a handler stores its new value and calls update(), which rebuilds the
 * printer and announces or withdraws it. The mutex covers both the fields and the announce calls,
 * so announcements follow the order of the changes.
 */
#include "services/dnssd/dnssd_service.h"

namespace varn::sorvhost::dnssd {

namespace {

constexpr const char* kNameKey = "ATTR_SNMP_SYS_NAME";
constexpr const char* kLocationKey = "ATTR_SNMP_SYS_LOCATION";
constexpr const char* kEnabledKey = "ATTR_IPP_ENABLED";

}  // namespace

DnsSdService::DnsSdService() = default;

DnsSdService::~DnsSdService() { stop(); }

bool DnsSdService::start(SettingWatch& watch, const DnsSdServiceConfig& config,
                         std::string& error) {
  if (!announcer_.start(config.note, error)) return false;
  // Held until the first update(), so a handler that runs early waits and cannot have its newer
  // value overwritten by an initial one.
  std::lock_guard<std::mutex> lock(mutex_);
  base_ = config.printer;
  const auto follow = [this](std::string DnsSdService::*field) {
    return [this, field](const std::string& value) {
      std::lock_guard<std::mutex> held(mutex_);
      this->*field = value;
      update();
    };
  };
  sysName_ = watch.watch(kNameKey, follow(&DnsSdService::sysName_));
  location_ = watch.watch(kLocationKey, follow(&DnsSdService::location_));
  enabled_ = watchSwitch(
      watch, kEnabledKey, true,
      [this](bool on) {
        std::lock_guard<std::mutex> held(mutex_);
        enabled_ = on;
        update();
      },
      config.note);
  update();
  return true;
}

void DnsSdService::update() {
  if (!enabled_) {
    announcer_.announce(std::nullopt);
    return;
  }
  // Built on a copy: base_.name has to survive as the fallback for the next empty name.
  DnsSdPrinter printer = base_;
  printer.name = instanceName(sysName_, base_.name);
  printer.location = location_;
  announcer_.announce(printer);
}

void DnsSdService::setPort(int port) {
  std::lock_guard<std::mutex> lock(mutex_);
  base_.port = port;
  update();
}

void DnsSdService::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  announcer_.stop();
}

}  // namespace varn::sorvhost::dnssd
