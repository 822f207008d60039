// Secret keys and wiping.
#include "secret.h"

#include <utility>

namespace varn::sorvhost {
namespace {
constexpr std::size_t kReserved = 256;
}

bool isSecretKey(std::string_view key) {
  return key.find("ATTR_SNMP_CUSTOMER_PASSWORD") != std::string_view::npos ||
         key.find("ATTR_SNMP_ADMIN_PASSWORD") != std::string_view::npos;
}

void wipe(std::string& text) {
  // Bytes past size() may still hold an earlier, longer content.
  text.resize(text.capacity());
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = '\0';
  text.clear();
}

Secret::Secret() { text_.reserve(kReserved); }

Secret::Secret(std::string_view text) {
  text_.reserve(text.size() > kReserved ? text.size() : kReserved);
  text_.assign(text);
}

Secret::Secret(Secret&& other) noexcept : text_(std::move(other.text_)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    wipe(text_);
    text_.swap(other.text_);
  }
  return *this;
}

Secret::~Secret() { wipe(text_); }

}  // namespace varn::sorvhost
