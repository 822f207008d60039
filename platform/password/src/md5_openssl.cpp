// MD5 from OpenSSL's libcrypto, opened at the first digest rather than with
// this library: most processes that load it derive no key, and libcrypto's
// loading and start-up cost more than the rest of a short process's start.
#include <dlfcn.h>
#include <openssl/evp.h>
#include <string.h>

#include "md5.h"

namespace varn::password::detail {
namespace {

// libcrypto's functions that the digest needs; all null when it cannot be
// opened, and then every digest fails. Opened once, by the first digest of
// any thread (a function-local static), and never closed.
struct Crypto {
  decltype(&EVP_MD_CTX_new) newContext = nullptr;
  decltype(&EVP_MD_CTX_free) freeContext = nullptr;
  decltype(&EVP_md5) md5 = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
};

template <typename Function>
bool bind(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

Crypto openCrypto() {
  Crypto c;
  void* library = dlopen(SORV_LIBCRYPTO_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return c;
  if (!bind(library, "EVP_MD_CTX_new", c.newContext) ||
      !bind(library, "EVP_MD_CTX_free", c.freeContext) ||
      !bind(library, "EVP_md5", c.md5) ||
      !bind(library, "EVP_DigestInit_ex", c.init) ||
      !bind(library, "EVP_DigestUpdate", c.update) ||
      !bind(library, "EVP_DigestFinal_ex", c.final)) {
    return Crypto();
  }
  return c;
}

const Crypto& crypto() {
  static const Crypto opened = openCrypto();
  return opened;
}

}  // namespace

Md5::Md5() {
  const Crypto& c = crypto();
  if (c.newContext == nullptr) return;
  EVP_MD_CTX* context = c.newContext();
  context_ = context;
  ok_ = context != nullptr && c.init(context, c.md5(), nullptr) == 1;
}

Md5::~Md5() {
  if (context_ != nullptr) {
    crypto().freeContext(static_cast<EVP_MD_CTX*>(context_));
  }
}

void Md5::update(const unsigned char* data, std::size_t size) {
  if (!ok_) return;
  ok_ = crypto().update(static_cast<EVP_MD_CTX*>(context_), data, size) == 1;
}

bool Md5::finish(unsigned char (&digest)[kMd5Size]) {
  unsigned int length = 0;
  ok_ = ok_ &&
        crypto().final(static_cast<EVP_MD_CTX*>(context_), digest, &length) ==
            1 &&
        length == kMd5Size;
  return ok_;
}

// glibc's, which the compiler may not drop.
void wipe(void* data, std::size_t size) { explicit_bzero(data, size); }

}  // namespace varn::password::detail
