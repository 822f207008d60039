// Password_to_HmacMd5Str against its physical floor, one MD5 over the
// 1,048,576 bytes of the repeated password, and against Net-SNMP's
// generate_Ku, a peer that derives the same key. Also a secret setSetting,
// against decoding, deriving and storing the key by hand.
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "aai/IAaiClientSession.h"
#include "cases.h"
#include "password/password.h"
#include "sorvi/SettingItem.h"
#include "velk/velk.h"
#include "world.h"

#if defined(SORV_BENCH_HAVE_NETSNMP)
// Net-SNMP's headers need its configuration and types first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/types.h>
#include <net-snmp/library/keytools.h>
#include <net-snmp/library/transform_oids.h>
// clang-format on
#endif

namespace sorv_bench {
namespace {

constexpr std::size_t kKeyInputSize = 1048576;
constexpr std::size_t kMd5Size = 16;
// The password of the published test vector: its key is known.
const char kPassword[] = "maplesyrup";
const char kPasswordBase64[] = "bWCrpFNykFH0kH==";
const char kExpectedKey[] = "9faf3283884e92834ebc9847d8edd963";

// Two lowercase digits for each byte, with a leading zero where needed (0x0a gives "0a"), so that
// a 16-byte digest becomes 32 characters that compare directly with kExpectedKey.
std::string hex(const unsigned char* bytes, std::size_t size) {
  std::string text;
  char digit[3];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(digit, sizeof digit, "%02x", bytes[i]);
    text += digit;
  }
  return text;
}

// What the floor hashes: the password repeated to 1,048,576 bytes, made once.
const std::vector<unsigned char>& keyInput() {
  // Built on the first call. BM_PasswordFloor makes that call in its check, ahead of the meter and
  // the loop, so the timed passes hash a buffer that already exists.
  static const std::vector<unsigned char> input = [] {
    std::vector<unsigned char> bytes(kKeyInputSize);
    const std::size_t length = std::strlen(kPassword);
    for (std::size_t i = 0; i < kKeyInputSize; ++i) {
      // The last copy may be cut short: with the 10 characters of kPassword, 104,857 whole copies
      // fill 1,048,570 bytes and "maples" fills the other 6.
      bytes[i] = static_cast<unsigned char>(kPassword[i % length]);
    }
    return bytes;
  }();
  return input;
}

// EVP_Digest gets only a bare pointer and writes 16 bytes for MD5; taking the array by reference
// makes a buffer of another size fail to compile.
bool md5Floor(unsigned char (&digest)[kMd5Size]) {
  const std::vector<unsigned char>& input = keyInput();
  unsigned int length = 0;
  return EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(),
                    nullptr) == 1;
}

void BM_PasswordSystem(benchmark::State& state) {
  // Room for 32 hex digits and the closing NUL.
  char out[33];
  // The key is checked once, untimed, so that a wrong derivation ends the case with an error
  // instead of reporting a time. Calls inside the loop aren't checked again.
  if (Password_to_HmacMd5Str(kPassword, out, sizeof out) != 0 ||
      std::strcmp(out, kExpectedKey) != 0) {
    state.SkipWithError("Password_to_HmacMd5Str gave a wrong key");
    return;
  }
  AllocationMeter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        Password_to_HmacMd5Str(kPassword, out, sizeof out));
    // Makes the compiler treat the key written to out as read, so that it can't drop those writes.
    benchmark::ClobberMemory();
  }
}

void BM_PasswordFloor(benchmark::State& state) {
  unsigned char digest[kMd5Size];
  if (!md5Floor(digest) || hex(digest, sizeof digest) != kExpectedKey) {
    state.SkipWithError("the MD5 floor gave a wrong key");
    return;
  }
  AllocationMeter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(md5Floor(digest));
    benchmark::ClobberMemory();
  }
}

#if defined(SORV_BENCH_HAVE_NETSNMP)
// generate_Ku wants room for its largest hash, whatever the one asked for.
constexpr std::size_t kKuBufferSize = 64;

// length goes in as the buffer's capacity and comes back as the key's length, so it is set anew on
// every call. A key that isn't 16 bytes long counts as a failure, even when generate_Ku reports
// success.
bool generateKu(unsigned char (&key)[kKuBufferSize]) {
  size_t length = sizeof key;
  return generate_Ku(usmHMACMD5AuthProtocol, USM_AUTH_PROTO_MD5_LEN,
                     reinterpret_cast<const u_char*>(kPassword),
                     std::strlen(kPassword), key, &length) == SNMPERR_SUCCESS &&
         length == kMd5Size;
}

void BM_PasswordPeer(benchmark::State& state) {
  unsigned char key[kKuBufferSize];
  if (!generateKu(key) || hex(key, kMd5Size) != kExpectedKey) {
    state.SkipWithError("generate_Ku gave a wrong key");
    return;
  }
  AllocationMeter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(generateKu(key));
    benchmark::ClobberMemory();
  }
}
#endif

const std::string kSecretKey = "ATTR_SNMP_ADMIN_PASSWORD";

void BM_SecretSetSystem(benchmark::State& state) {
  sorvi::SettingItem item;
  item.setKey(kSecretKey);
  item.setValue(kPasswordBase64);
  const std::vector<sorvi::SettingItem> items{item};
  sorvi::ISettings& settings = *world().settings;
  // One untimed call, then a look at the store: what is kept under the secret key must be the
  // derived hex key, not the encoded value that the item carries. The timed calls then store the
  // same item over and over.
  settings.setSetting(items);
  if (velk::readSecret(kSecretKey) != kExpectedKey) {
    state.SkipWithError("the secret setSetting stored a wrong key");
    return;
  }
  AllocationMeter meter(state);
  for (auto _ : state) {
    settings.setSetting(items);
  }
}

// Does by hand, on every pass, the decoding, the derivation and the write under the same key as
// the system's case. The encoded value is made once, outside the loop, so its construction isn't
// timed.
void BM_SecretSetFloor(benchmark::State& state) {
  world();
  const std::string value = kPasswordBase64;
  AllocationMeter meter(state);
  for (auto _ : state) {
    const std::string password =
        varn::aai::IAaiClientSession::Instance()->decodeValue(value);
    char key[33] = {};
    // Only a derivation that returns 0 reaches the store; after a failure the pass writes nothing
    // and the earlier value stays.
    if (Password_to_HmacMd5Str(password.c_str(), key, sizeof key) == 0) {
      velk::writeSecret(kSecretKey, key);
    }
  }
}

}  // namespace

// The part of the name after the last slash tells the sides of one comparison apart, so the part
// before it must stay the same for all of them. The peer exists only in builds with Net-SNMP.
// Times are shown in microseconds, since one derivation hashes a full 1,048,576 bytes.
void registerPasswordCases() {
  benchmark::RegisterBenchmark("Password_to_HmacMd5Str/system",
                               BM_PasswordSystem)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Password_to_HmacMd5Str/floor", BM_PasswordFloor)
      ->Unit(benchmark::kMicrosecond);
#if defined(SORV_BENCH_HAVE_NETSNMP)
  benchmark::RegisterBenchmark("Password_to_HmacMd5Str/peer", BM_PasswordPeer)
      ->Unit(benchmark::kMicrosecond);
#endif
  benchmark::RegisterBenchmark("setSetting/secret/system", BM_SecretSetSystem)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("setSetting/secret/floor", BM_SecretSetFloor)
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace sorv_bench
