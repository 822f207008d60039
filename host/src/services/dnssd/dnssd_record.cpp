#include "services/dnssd/dnssd_record.h"

#include <cstdint>
#include <tuple>

namespace varn::sorvhost::dnssd {

namespace {

// The length of the UTF-8 character that starts at `at`, or 0 when none
// does (a stray continuation, an overlong form, a surrogate, past U+10FFFF,
// cut short).
std::size_t characterLength(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return static_cast<std::uint8_t>(text[i]);
  };
  const std::uint8_t lead = byte(at);
  std::size_t length;
  std::uint32_t code;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (byte(at + i) & 0x3Fu);
  }
  if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
      (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
    return 0;
  }
  return length;
}

// Whether the character of `length` octets at `at` is a C0 or C1 control
// or DEL.
bool isControl(const std::string& text, std::size_t at, std::size_t length) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  if (length == 1) return lead < 0x20 || lead == 0x7F;
  // U+0080..U+009F: C2 80..C2 9F.
  return length == 2 && lead == 0xC2 &&
         static_cast<std::uint8_t>(text[at + 1]) < 0xA0;
}

// `text`'s valid characters but its controls, within `octets`, cut before a
// character that would not fit whole.
std::string cleanText(const std::string& text, std::size_t octets) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = characterLength(text, at);
    if (length == 0) {
      ++at;
      continue;
    }
    if (!isControl(text, at, length)) {
      if (out.size() + length > octets) break;
      out.append(text, at, length);
    }
    at += length;
  }
  return out;
}

}  // namespace

bool DnsSdPrinter::operator==(const DnsSdPrinter& other) const {
  const auto tie = [](const DnsSdPrinter& p) {
    return std::tie(p.name, p.location, p.uuid, p.makeAndModel,
                    p.documentFormat, p.adminUrl, p.port, p.tls, p.interface,
                    p.family);
  };
  return tie(*this) == tie(other);
}

std::string instanceName(const std::string& sysName,
                         const std::string& fallback) {
  std::string name = cleanText(sysName, kMaxInstanceOctets);
  return name.empty() ? cleanText(fallback, kMaxInstanceOctets) : name;
}

std::vector<std::string> txtRecord(const DnsSdPrinter& printer) {
  std::vector<std::string> txt;
  const auto add = [&txt](const std::string& key, const std::string& value) {
    const std::string head = key + "=";
    txt.push_back(head + cleanText(value, kMaxTxtOctets - head.size()));
  };
  add("txtvers", "1");
  add("qtotal", "1");
  add("rp", "ipp/print");
  add("ty", printer.makeAndModel);
  add("note", printer.location);
  add("UUID", printer.uuid);
  add("pdl", printer.documentFormat);
  if (!printer.adminUrl.empty()) add("adminurl", printer.adminUrl);
  if (printer.tls) add("TLS", "1.2");
  return txt;
}

}  // namespace varn::sorvhost::dnssd
