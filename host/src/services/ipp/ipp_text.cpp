// Strict UTF-8 for IPP's text: one decoder for the check, the repair and
// the cut.
#include "services/ipp/ipp_text.h"

#include <cstdint>

namespace varn::sorvhost::ipp {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at `at` and its code
// point, or 0 when the octets there are not one (a stray continuation, an
// overlong form, a surrogate, beyond U+10FFFF, cut short).
std::size_t decodeAt(std::string_view text, std::size_t at,
                     std::uint32_t& point) {
  const auto octet = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned char lead = octet(at);
  std::size_t length;
  std::uint32_t least;
  if (lead < 0x80) {
    point = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    least = 0x80;
    point = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    least = 0x800;
    point = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    least = 0x10000;
    point = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((octet(at + k) & 0xC0) != 0x80) return 0;
    point = (point << 6) | (octet(at + k) & 0x3F);
  }
  if (point < least || point > 0x10FFFF ||
      (point >= 0xD800 && point <= 0xDFFF)) {
    return 0;
  }
  return length;
}

bool isControl(std::uint32_t point) {
  return point < 0x20 || (point >= 0x7F && point <= 0x9F);
}

}  // namespace

std::string servableText(std::string_view text, std::size_t octets) {
  std::string out;
  out.reserve(text.size() < octets ? text.size() : octets);
  for (std::size_t at = 0; at < text.size();) {
    std::uint32_t point = 0;
    std::size_t length = decodeAt(text, at, point);
    const bool good = length != 0 && !isControl(point);
    if (length == 0) length = 1;
    const std::size_t adds = good ? length : 3;
    if (out.size() + adds > octets) break;
    if (good) {
      out.append(text.substr(at, length));
    } else {
      out.append(kReplacement);
    }
    at += length;
  }
  return out;
}

}  // namespace varn::sorvhost::ipp
