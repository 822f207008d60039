// Secret keys and wiping.
#include "secret.h"

#include <cerrno>
#include <cstring>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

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

__attribute__((noinline)) void wipeStack() {
  // The vector registers too: the derivation's copies of the repeated
  // password pass through the ones that the run-time's memcpy uses, and the
  // dynamic linker or a signal would later save them on the stack. A large
  // copy of zeros through the same memcpy overwrites them.
  static char zeros[64 * 1024];
  static char sink[64 * 1024];
  std::memcpy(sink, zeros, sizeof sink);
  asm volatile("" : : "r"(sink) : "memory");
  volatile char area[64 * 1024];
  for (std::size_t i = 0; i < sizeof area; ++i) area[i] = '\0';
}

void appendSecret(Secret& secret, const char* data, std::size_t size) {
  std::string& text = secret.text();
  if (text.size() + size > text.capacity()) {
    Secret bigger;
    const std::size_t doubled = 2 * text.capacity();
    bigger.text().reserve(doubled > text.size() + size ? doubled
                                                       : text.size() + size);
    bigger.text().assign(text);
    // The move wipes the old text before it takes the new room.
    secret = std::move(bigger);
  }
  secret.text().append(data, size);
}

bool readAllSecret(int fd, Secret& secret, std::string& error) {
  char chunk[4096];
  bool ok = true;
  for (;;) {
#if defined(_WIN32)
    const int got = _read(fd, chunk, sizeof chunk);
#else
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
#endif
    if (got < 0) {
      error = std::strerror(errno);
      ok = false;
      break;
    }
    if (got == 0) break;
    appendSecret(secret, chunk, static_cast<std::size_t>(got));
  }
  volatile char* bytes = chunk;
  for (std::size_t i = 0; i < sizeof chunk; ++i) bytes[i] = '\0';
  return ok;
}

}  // namespace varn::sorvhost
