// A setting as a client hands it to a settings server.
#pragma once

#include <string>

#include "sorvi/SettingItem.h"

namespace sorvtest {

// The setting `key` with `value`.
inline varn::iface::sorvi::SettingItem settingItem(const std::string& key,
                                                   const std::string& value) {
  varn::iface::sorvi::SettingItem item;
  item.setKey(key);
  item.setValue(value);
  return item;
}

}  // namespace sorvtest
