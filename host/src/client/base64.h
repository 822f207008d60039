// Base64 (RFC 4648, standard alphabet, with padding): how a client hands a
// secret setting to the settings server.
#pragma once

#include <string>
#include <string_view>

namespace varn::sorvhost {

// Appends the encoding of `bytes` to `out`, which the caller may have sized
// (a Secret's text) so that nothing is copied elsewhere.
void base64Encode(std::string_view bytes, std::string& out);

}  // namespace varn::sorvhost
