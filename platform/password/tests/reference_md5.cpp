// One-call MD5 for the password tests.
#include "reference_md5.h"

#include <cstdio>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

// Digests a whole buffer with the platform's crypto library, CNG on Windows and OpenSSL elsewhere,
// and spells the 16 digest bytes as hex, throwing when the library reports a failure.
std::string referenceMd5Hex(const std::string& data) {
  unsigned char digest[16];
#if defined(_WIN32)
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  // An NTSTATUS below zero is a failure. The || keeps BCryptHash from running on a handle that was
  // not opened.
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr,
                                  0) < 0 ||
      BCryptHash(algorithm, nullptr, 0,
                 reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                 static_cast<ULONG>(data.size()), digest, sizeof digest) < 0) {
    throw std::runtime_error("bcrypt MD5 failed");
  }
  BCryptCloseAlgorithmProvider(algorithm, 0);
#else
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(),
                 nullptr) != 1) {
    throw std::runtime_error("OpenSSL MD5 failed");
  }
#endif
  std::string hex;
  char pair[3];
  for (const unsigned char byte : digest) {
    // The padding keeps leading zeros: byte 0x0a gives "0a", so the result has 32 digits.
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}
