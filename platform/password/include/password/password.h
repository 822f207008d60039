// The password library: SNMPv3 password-to-key derivation.
#pragma once

#include <cstddef>

#include "password/export.h"

// Derives the user-based security model's MD5 key from `password` and writes
// it to `out` as 32 lower-case hex digits and a NUL. Returns 0 on success;
// non-zero, leaving `out` cleared, for a null pointer, a buffer of fewer
// than 33 bytes or a password of 1 to 7 characters. The empty password has
// the empty key: 0, with `out` cleared (writing it removes a stored key).
extern "C" PASSWORD_API int Password_to_HmacMd5Str(const char* password,
                                                   char* out, std::size_t size);
