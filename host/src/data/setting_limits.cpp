// The settings' limits and the check of printable UTF-8.
#include "data/setting_limits.h"

namespace varn::sorvhost {

namespace {

// Looks a key up in a short list to find its length limit, and builds the refusal text from that
// same lookup, so a limit and its message cannot disagree. The other two functions work on raw
// UTF-8 bytes: one shortens text at a sequence boundary, the other decodes it sequence by
// sequence.
constexpr std::string_view kSystemKeys[] = {
    "ATTR_SNMP_SYS_CONTACT", "ATTR_SNMP_SYS_NAME", "ATTR_SNMP_SYS_LOCATION"};

}  // namespace

std::optional<std::size_t> settingLimit(std::string_view key) {
  for (const std::string_view system : kSystemKeys) {
    if (key == system) return kSystemTextOctets;
  }
  return std::nullopt;
}

std::string settingLimitRefusal(std::string_view key, std::string_view value) {
  const std::optional<std::size_t> limit = settingLimit(key);
  // A value of exactly 255 octets still fits; octets are counted, not characters.
  if (!limit || value.size() <= *limit) return std::string();
  return std::string(key) + " takes at most " + std::to_string(*limit) +
         " octets; the value has " + std::to_string(value.size());
}

std::string cutAtCharacter(std::string_view text, std::size_t octets) {
  if (text.size() <= octets) return std::string(text);
  // text[end] is the first byte dropped. For "aé" (61 C3 A9) cut to 2, it is A9, a continuation
  // byte, so end steps back to 1 and "a" remains.
  std::size_t end = octets;
  // Back over continuation bytes to the start of the sequence cut.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) {
    --end;
  }
  return std::string(text.substr(0, end));
}

bool isPrintableUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      if (lead < 0x20 || lead == 0x7f) return false;
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned long point = 0;
    unsigned long least = 0;
    if ((lead & 0xe0) == 0xc0) {
      length = 2;
      point = lead & 0x1f;
      least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
      length = 3;
      point = lead & 0x0f;
      least = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
      length = 4;
      point = lead & 0x07;
      least = 0x10000;
    } else {
      return false;  // a continuation byte first, or no lead of UTF-8
    }
    // Cannot wrap, since i < text.size() here; it keeps text[i + k] below within bounds.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      point = (point << 6) | (next & 0x3f);
    }
    // `least` refuses overlong forms: C0 AF decodes to 0x2F, below 0x80. C2 85 is well formed but
    // gives 0x85, a C1 control.
    if (point < least || point > 0x10ffff ||
        (point >= 0xd800 && point <= 0xdfff) ||
        (point >= 0x80 && point <= 0x9f)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace varn::sorvhost
