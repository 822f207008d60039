// SettingItem: a key and its value.
#include "sorvi/SettingItem.h"

#include <utility>

namespace varn::iface::sorvi {

SettingItem::SettingItem() = default;
SettingItem::SettingItem(const SettingItem& other) = default;
SettingItem& SettingItem::operator=(const SettingItem& other) = default;
SettingItem::SettingItem(SettingItem&& other) noexcept = default;
SettingItem& SettingItem::operator=(SettingItem&& other) noexcept = default;
SettingItem::~SettingItem() = default;

void SettingItem::setKey(std::string key) { key_ = std::move(key); }
void SettingItem::setValue(std::string value) { value_ = std::move(value); }
std::string SettingItem::getKey() const { return key_; }
std::string SettingItem::getValue() const { return value_; }

}  // namespace varn::iface::sorvi
