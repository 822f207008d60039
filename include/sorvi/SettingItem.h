// SettingItem: one key and its value, as the key/value settings server
// reads and writes them.
//
// A plain value: copies are independent, and one object may be read from
// several threads at once but not read and written at once.
#pragma once

#include <string>

#include "sorvi/export.h"

namespace varn::iface::sorvi {

class SORVI_API SettingItem {
 public:
  SettingItem();
  SettingItem(const SettingItem& other);
  SettingItem& operator=(const SettingItem& other);
  SettingItem(SettingItem&& other) noexcept;
  SettingItem& operator=(SettingItem&& other) noexcept;
  ~SettingItem();

  void setKey(std::string key);
  void setValue(std::string value);
  std::string getKey() const;
  std::string getValue() const;

 private:
  std::string key_;
  std::string value_;
};

}  // namespace varn::iface::sorvi
