// ISettings: the generic key/value settings server.
#pragma once

#include <string>
#include <vector>

#include "sorvi/PossibleValues.h"
#include "sorvi/SettingItem.h"
#include "sorvi/export.h"

namespace varn::iface::sorvi {

class SORVI_API ISettings {
 public:
  // One item per key, in the order of the keys.
  virtual std::vector<SettingItem> getSetting(
      const std::vector<std::string>& keys) = 0;
  virtual void setSetting(const std::vector<SettingItem>& items) = 0;
  virtual PossibleValues getPossibleValues(const std::string& key) = 0;
  virtual ~ISettings();
};

}  // namespace varn::iface::sorvi
