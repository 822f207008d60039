// The one limit of each setting that has one, kept by every face that
// writes it (`set`, `import`, an SNMP SET, an IPP Set-Printer-Attributes),
// with one refusal text; and the check of text that every client can read.
// The system group's settings (ATTR_SNMP_SYS_CONTACT, _NAME, _LOCATION) are
// DisplayStrings of at most 255 octets, so that the SNMP objects that show
// them can always be answered.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varn::sorvhost {

// The octets a system group setting takes at most.
constexpr std::size_t kSystemTextOctets = 255;

// The longest value `key` takes, in octets; nothing for a key without a
// limit.
std::optional<std::size_t> settingLimit(std::string_view key);

// Why `value` cannot be stored under `key`: "KEY takes at most N octets;
// the value has M", the same on every face; empty when it fits.
std::string settingLimitRefusal(std::string_view key, std::string_view value);

// `text` cut to at most `octets` octets, never inside a UTF-8 sequence:
// for a face whose limit is below what the store may hold (a value stored
// before the limit was kept, or a face's own smaller limit).
std::string cutAtCharacter(std::string_view text, std::size_t octets);

// Whether `text` is valid UTF-8 (shortest forms, no surrogates, nothing
// above U+10FFFF) without a control character (C0, DEL or C1).
bool isPrintableUtf8(std::string_view text);

}  // namespace varn::sorvhost
