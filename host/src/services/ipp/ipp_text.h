// Text as IPP carries it: what the printer takes in a Set and what it
// serves, whatever the store holds.
//
// Taken (isPrintableUtf8, data/setting_limits.h): well-formed UTF-8 over its
// whole length (no overlong form, no surrogate, nothing above U+10FFFF) without
// control characters (C0, DEL, C1 such as U+0085 and U+009B). Served: the same
// rule, with each octet that breaks it replaced by U+FFFD, then cut at a
// character boundary to the attribute's own limit, so that no answer carries
// broken text.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varn::sorvhost::ipp {

// `text` made valid (each offending octet, or each octet of an offending
// character, becomes U+FFFD) and cut to at most `octets` octets at a
// character boundary.
std::string servableText(std::string_view text, std::size_t octets);

}  // namespace varn::sorvhost::ipp
