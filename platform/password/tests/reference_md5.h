// One MD5 over a whole buffer, in one call of the platform's crypto library:
// the plain form of what the derivation feeds in chunks.
#pragma once

#include <string>

// The digest of `data` as 32 lower-case hex digits.
std::string referenceMd5Hex(const std::string& data);
