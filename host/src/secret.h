// Handling of passwords in the host: which setting keys are secret, and a
// string that wipes its bytes when it goes.
#pragma once

#include <string>
#include <string_view>

namespace varn::sorvhost {

// True for the keys whose values are passwords: those that contain
// "ATTR_SNMP_CUSTOMER_PASSWORD" or "ATTR_SNMP_ADMIN_PASSWORD".
bool isSecretKey(std::string_view key);

// Overwrites every byte that `text` holds, up to its capacity, and empties
// it. The writes go through a volatile pointer so that they are not dropped.
void wipe(std::string& text);

// A password or its encoding. Not copyable; wiped on destruction. Room is
// reserved up front so that the text is not moved while it grows.
class Secret {
 public:
  Secret();
  explicit Secret(std::string_view text);
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();

  std::string& text() { return text_; }
  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
};

}  // namespace varn::sorvhost
