// SettingItem: a key and its value. A value may be a password's encoding,
// so the bytes of a value are overwritten before its room is given back:
// when the value is replaced and when the item goes.
#include "sorvi/SettingItem.h"

#include <utility>

namespace varn::iface::sorvi {
namespace {

// Overwrites the room of `text`, past its size too, and empties it.
void wipeValue(std::string& text) {
  text.resize(text.capacity());
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = '\0';
  text.clear();
}

}  // namespace

SettingItem::SettingItem() = default;
SettingItem::SettingItem(const SettingItem& other) = default;

SettingItem& SettingItem::operator=(const SettingItem& other) {
  if (this != &other) {
    key_ = other.key_;
    wipeValue(value_);
    value_ = other.value_;
  }
  return *this;
}

SettingItem::SettingItem(SettingItem&& other) noexcept = default;

SettingItem& SettingItem::operator=(SettingItem&& other) noexcept {
  if (this != &other) {
    key_ = std::move(other.key_);
    wipeValue(value_);
    value_ = std::move(other.value_);
  }
  return *this;
}

SettingItem::~SettingItem() { wipeValue(value_); }

void SettingItem::setKey(std::string key) { key_ = std::move(key); }
void SettingItem::setValue(std::string value) {
  wipeValue(value_);
  value_ = std::move(value);
}
std::string SettingItem::getKey() const { return key_; }
std::string SettingItem::getValue() const { return value_; }

}  // namespace varn::iface::sorvi
