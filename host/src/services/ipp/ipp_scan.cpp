// The scan of an encoded message, item by item (RFC 8010 section 3).
#include "services/ipp/ipp_scan.h"

#include <cstring>

namespace varn::sorvhost::ipp {

namespace {

constexpr unsigned char kEndOfAttributes = 0x03;
constexpr unsigned char kBeginCollection = 0x34;
constexpr unsigned char kEndCollection = 0x37;
constexpr unsigned char kMemberName = 0x4A;
constexpr unsigned char kExtension = 0x7F;

constexpr unsigned char kTextWithLanguage = 0x35;
constexpr unsigned char kNameWithLanguage = 0x36;

// Value tags whose octets are text: names, keywords, URIs, charsets,
// languages, media types and member names.
bool isTextLike(unsigned char tag) { return tag >= 0x41 && tag <= 0x4A; }

bool holdsNul(const unsigned char* bytes, std::size_t length) {
  return length != 0 && std::memchr(bytes, 0, length) != nullptr;
}

std::size_t twoOctets(const unsigned char* bytes) {
  return (static_cast<std::size_t>(bytes[0]) << 8) | bytes[1];
}

// Whether a text or name with a language (its language's length and
// octets, then its text's) is whole and holds no NUL in either.
bool languageTextSound(const unsigned char* value, std::size_t length) {
  if (length < 2) return false;
  const std::size_t language = twoOctets(value);
  if (length < 2 + language + 2) return false;
  const std::size_t text = twoOctets(value + 2 + language);
  return 2 + language + 2 + text == length && !holdsNul(value + 2, language) &&
         !holdsNul(value + 2 + language + 2, text);
}

}  // namespace

IppScanState IppScanner::scan(const unsigned char* bytes, std::size_t size) {
  while (true) {
    if (size < at_ + 1) return IppScanState::more;
    const unsigned char tag = bytes[at_];
    if (tag < 0x10) {
      // A group's delimiter; none may come inside a collection.
      if (depth_ != 0 || tag == 0x00) return IppScanState::malformed;
      if (tag == kEndOfAttributes) {
        at_ += 1;
        return IppScanState::done;
      }
      // The same group again is a separator to libcups, an attribute of
      // its own: counted as one.
      if (inGroup_ && tag == group_ && ++values_ > limits_.maxAttributes) {
        return IppScanState::tooMany;
      }
      inGroup_ = true;
      group_ = tag;
      at_ += 1;
      continue;
    }
    if (!inGroup_ || tag == kExtension) return IppScanState::malformed;
    if (size < at_ + 3) return IppScanState::more;
    const std::size_t nameLength = twoOctets(bytes + at_ + 1);
    if (size < at_ + 3 + nameLength + 2) return IppScanState::more;
    const unsigned char* name = bytes + at_ + 3;
    const std::size_t valueLength = twoOctets(name + nameLength);
    if (size < at_ + 3 + nameLength + 2 + valueLength) {
      return IppScanState::more;
    }
    const unsigned char* value = name + nameLength + 2;
    if (holdsNul(name, nameLength)) return IppScanState::malformed;
    if ((isTextLike(tag) && holdsNul(value, valueLength)) ||
        ((tag == kTextWithLanguage || tag == kNameWithLanguage) &&
         !languageTextSound(value, valueLength))) {
      return IppScanState::malformed;
    }
    if (tag == kEndCollection) {
      if (depth_ == 0) return IppScanState::malformed;
      --depth_;
    } else if (tag != kMemberName) {
      if (++values_ > limits_.maxAttributes) return IppScanState::tooMany;
      if (tag == kBeginCollection && ++depth_ > limits_.maxDepth) {
        return IppScanState::tooDeep;
      }
    }
    at_ += 3 + nameLength + 2 + valueLength;
  }
}

}  // namespace varn::sorvhost::ipp
