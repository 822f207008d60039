// MD5 from OpenSSL's libcrypto.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "md5.h"

namespace varn::password::detail {

// Wraps one libcrypto digest context per object; the first failure stays in ok_, and update() and
// finish() then skip the library.
Md5::Md5() {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  context_ = context;
  ok_ =
      context != nullptr && EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1;
}

// Also frees a context whose init failed; null is accepted.
Md5::~Md5() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Md5::update(const unsigned char* data, std::size_t size) {
  if (!ok_) return;
  ok_ = EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, size) == 1;
}

bool Md5::finish(unsigned char (&digest)[kMd5Size]) {
  unsigned int length = 0;
  // A digest of any length but 16 bytes counts as failure.
  ok_ = ok_ &&
        EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest,
                           &length) == 1 &&
        length == kMd5Size;
  return ok_;
}

void wipe(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

}  // namespace varn::password::detail
