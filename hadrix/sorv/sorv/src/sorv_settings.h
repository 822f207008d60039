// settings: the generic key/value settings server over the secure store.
// Only "rem" keys are served; the SNMPv3 passwords are stored as hashed keys.
#pragma once

#include <string>
#include <vector>

#include "sorvi/ISettings.h"

namespace varn::hadrix::sorv {

class settings : public varn::iface::sorvi::ISettings {
 public:
  settings();
  ~settings() override;

  settings(const settings&) = delete;
  settings& operator=(const settings&) = delete;

  // One item per key, in order; a key that is not a "rem" key is reported
  // and not read, its item carrying an empty value.
  std::vector<varn::iface::sorvi::SettingItem> getSetting(
      const std::vector<std::string>& keys) override;
  // Writes each item of a "rem" key; a secret one as its hashed key. Items
  // of other keys are reported and skipped.
  void setSetting(
      const std::vector<varn::iface::sorvi::SettingItem>& items) override;
  varn::iface::sorvi::PossibleValues getPossibleValues(
      const std::string& key) override;
};

}  // namespace varn::hadrix::sorv
