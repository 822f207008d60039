// The SNMPv3 password-to-key for MD5: MD5 over 1,048,576 bytes of the
// password repeated, as lower-case hex. The bytes are fed in large chunks of
// a buffer of whole repetitions, so every chunk starts at a repetition.
#include "password/password.h"

#include <cstring>
#include <memory>
#include <new>

#include "md5.h"

namespace {

using varn::password::detail::kMd5Size;
using varn::password::detail::Md5;
using varn::password::detail::wipe;

constexpr std::size_t kKeyInputSize = 1048576;
constexpr std::size_t kMinimumLength = 8;  // the USM minimum
constexpr std::size_t kHexSize = 2 * kMd5Size + 1;
// Chunks of about this size keep the per-call cost of the hash negligible.
constexpr std::size_t kChunkSize = 65536;

enum Result { kOk = 0, kBadArgument = 1, kTooShort = 2, kCryptoFailed = 3 };

// Feeds `total` bytes of `block` repeated; `block` holds whole repetitions.
void feedRepeated(Md5& md5, const unsigned char* block, std::size_t size,
                  std::size_t total) {
  for (std::size_t left = total; left > 0 && md5.ok();) {
    const std::size_t chunk = left < size ? left : size;
    md5.update(block, chunk);
    left -= chunk;
  }
}

// The digest of the repeated password; false if the hash failed.
bool derive(const char* password, std::size_t length,
            unsigned char (&digest)[kMd5Size]) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(password);
  Md5 md5;
  if (length >= kChunkSize) {
    feedRepeated(md5, bytes, length, kKeyInputSize);
    return md5.finish(digest);
  }
  const std::size_t size = (kChunkSize + length - 1) / length * length;
  std::unique_ptr<unsigned char[]> block(new unsigned char[size]);
  std::memcpy(block.get(), bytes, length);
  for (std::size_t filled = length; filled < size;) {
    const std::size_t copy = filled < size - filled ? filled : size - filled;
    std::memcpy(block.get() + filled, block.get(), copy);
    filled += copy;
  }
  feedRepeated(md5, block.get(), size, kKeyInputSize);
  wipe(block.get(), size);
  return md5.finish(digest);
}

}  // namespace

int Password_to_HmacMd5Str(const char* password, char* out, std::size_t size) {
  if (out != nullptr && size > 0) std::memset(out, 0, size);
  if (password == nullptr || out == nullptr || size < kHexSize) {
    return kBadArgument;
  }
  const std::size_t length = std::strlen(password);
  // No password, no key: the settings server stores the empty key, and the
  // store removes what an empty value is written to.
  if (length == 0) return kOk;
  if (length < kMinimumLength) return kTooShort;
  unsigned char digest[kMd5Size];
  bool derived = false;
  try {
    derived = derive(password, length, digest);
  } catch (const std::bad_alloc&) {
    derived = false;
  }
  if (!derived) {
    wipe(digest, sizeof digest);
    return kCryptoFailed;
  }
  static const char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < kMd5Size; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  out[2 * kMd5Size] = '\0';
  wipe(digest, sizeof digest);
  return kOk;
}
