// base64 (RFC 4648, standard alphabet, padded): an encoder and a decoder of
// canonical texts, written apart from the authentication client's decoder
// so that each checks the other.
#pragma once

#include <cstddef>
#include <string>

namespace sorvtest {

inline std::string base64Encode(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  unsigned bits = 0;
  int held = 0;  // bits waiting in `bits`
  for (unsigned char byte : bytes) {
    bits = ((bits << 8) | byte) & 0xFFFF;
    held += 8;
    while (held >= 6) {
      held -= 6;
      text += kAlphabet[(bits >> held) & 0x3F];
    }
  }
  if (held > 0) text += kAlphabet[(bits << (6 - held)) & 0x3F];
  while (text.size() % 4 != 0) text += '=';
  return text;
}

}  // namespace sorvtest

namespace sorvtest {

// Decodes canonical base64 only: padded to a multiple of 4, nothing outside
// the alphabet, no bits set after the last byte. False for anything else.
inline bool base64DecodeCanonical(const std::string& text, std::string& out) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.clear();
  if (text.size() % 4 != 0) return false;
  std::size_t body = text.size();
  while (body > 0 && text[body - 1] == '=') --body;
  const std::size_t padding = text.size() - body;
  if (padding > 2 || (4 - body % 4) % 4 != padding) return false;
  unsigned bits = 0;
  int held = 0;
  for (std::size_t i = 0; i < body; ++i) {
    const auto at = kAlphabet.find(text[i]);
    if (at == std::string::npos) return false;
    bits = ((bits << 6) | static_cast<unsigned>(at)) & 0xFFFF;
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  // The bits left over must be zero, or two texts would decode alike.
  return (bits & ((1u << held) - 1)) == 0;
}

}  // namespace sorvtest
