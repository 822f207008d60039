// MD5 from Windows' bcrypt.
#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>

#include "md5.h"

namespace varn::password::detail {
namespace {

bool succeeded(NTSTATUS status) { return status >= 0; }

// The MD5 provider, opened once: opening it costs more than a hash. Kept
// open for the life of the process.
BCRYPT_ALG_HANDLE provider() {
  static const BCRYPT_ALG_HANDLE algorithm = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!succeeded(BCryptOpenAlgorithmProvider(&opened, BCRYPT_MD5_ALGORITHM,
                                               nullptr, 0))) {
      opened = nullptr;
    }
    return opened;
  }();
  return algorithm;
}

}  // namespace

Md5::Md5() {
  const BCRYPT_ALG_HANDLE algorithm = provider();
  BCRYPT_HASH_HANDLE hash = nullptr;
  ok_ =
      algorithm != nullptr &&
      succeeded(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  context_ = ok_ ? hash : nullptr;
}

Md5::~Md5() {
  if (context_) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(context_));
}

void Md5::update(const unsigned char* data, std::size_t size) {
  const auto hash = static_cast<BCRYPT_HASH_HANDLE>(context_);
  // BCryptHashData takes at most 4 GiB - 1 at a time.
  constexpr std::size_t kMaxChunk = 1u << 30;
  while (ok_ && size > 0) {
    const std::size_t chunk = size < kMaxChunk ? size : kMaxChunk;
    ok_ = succeeded(BCryptHashData(hash, const_cast<PUCHAR>(data),
                                   static_cast<ULONG>(chunk), 0));
    data += chunk;
    size -= chunk;
  }
}

bool Md5::finish(unsigned char (&digest)[kMd5Size]) {
  const auto hash = static_cast<BCRYPT_HASH_HANDLE>(context_);
  ok_ = ok_ && succeeded(BCryptFinishHash(hash, digest,
                                          static_cast<ULONG>(kMd5Size), 0));
  return ok_;
}

void wipe(void* data, std::size_t size) { SecureZeroMemory(data, size); }

}  // namespace varn::password::detail
