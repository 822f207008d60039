// Strict base64 decoding. The decoded bytes go straight into the result,
// which is wiped before a failure is raised.
#include "base64.h"

#include <stdexcept>

namespace varn::aai::detail {
namespace {

// The 6-bit value of an alphabet character, or -1.
int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

[[noreturn]] void refuse(std::string& partial, const char* reason) {
  wipe(&partial[0], partial.size());
  throw std::invalid_argument(std::string("value is not valid base64: ") +
                              reason);
}

}  // namespace

void wipe(void* data, std::size_t size) {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

std::string decodeBase64(const std::string& text) {
  std::string out;
  if (text.size() % 4 != 0) refuse(out, "its length is not a multiple of 4");
  if (text.empty()) return out;
  std::size_t padding = 0;
  if (text[text.size() - 1] == '=') {
    ++padding;
    if (text[text.size() - 2] == '=') ++padding;
  }
  // Room for everything up front, so no partly decoded copy is left behind
  // by a reallocation.
  out.reserve(text.size() / 4 * 3);
  const std::size_t data = text.size() - padding;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    unsigned long group = 0;
    std::size_t digits = 0;
    for (std::size_t j = i; j < i + 4 && j < data; ++j) {
      const int value = sextet(static_cast<unsigned char>(text[j]));
      if (value < 0) {
        refuse(out, text[j] == '=' ? "padding before the end"
                                   : "a character outside the alphabet");
      }
      group = (group << 6) | static_cast<unsigned long>(value);
      ++digits;
    }
    group <<= 6 * (4 - digits);
    const std::size_t bytes = digits == 4 ? 3 : digits - 1;
    if (digits == 2 && (group & 0xffffUL) != 0) {
      refuse(out, "bits set after the last byte");
    }
    if (digits == 3 && (group & 0xffUL) != 0) {
      refuse(out, "bits set after the last byte");
    }
    for (std::size_t b = 0; b < bytes; ++b) {
      out += static_cast<char>((group >> (16 - 8 * b)) & 0xffUL);
    }
  }
  return out;
}

}  // namespace varn::aai::detail
