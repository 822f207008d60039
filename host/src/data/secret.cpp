// Secret keys and wiping.
#include "data/secret.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif
// The C library's record of what the processor and the system enable, made
// when the dynamic linker started: asking it costs no cpuid, where
// __builtin_cpu_supports would link a constructor into the program that
// runs cpuid at every start (slow under a hypervisor, which traps it).
// GCC only: the header's _Bool is C, which clang refuses in C++.
#if defined(__x86_64__) && !defined(_WIN32) && !defined(__clang__) && \
    __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define SORV_CPU_HAS(upper, lower) CPU_FEATURE_ACTIVE(upper)
#else
#define SORV_CPU_HAS(upper, lower) __builtin_cpu_supports(#lower)
#endif

namespace varn::sorvhost {
namespace {
constexpr std::size_t kReserved = 256;
}  // namespace

bool isSecretKey(std::string_view key) {
  return key.find("ATTR_SNMP_CUSTOMER_PASSWORD") != std::string_view::npos ||
         key.find("ATTR_SNMP_ADMIN_PASSWORD") != std::string_view::npos;
}

std::string shownWord(const std::string& word) {
  const std::size_t equals = word.find('=');
  if (equals == std::string::npos || !isSecretKey(word)) return word;
  return word.substr(0, equals + 1) + "(hidden)";
}

void wipe(std::string& text) {
  // Bytes past size() may still hold an earlier, longer content.
  text.resize(text.capacity());
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = '\0';
  text.clear();
}

Secret::Secret() { text_.reserve(kReserved); }

Secret::Secret(std::string_view text) {
  text_.reserve(text.size() > kReserved ? text.size() : kReserved);
  text_.assign(text);
}

Secret::Secret(Secret&& other) noexcept : text_(std::move(other.text_)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    wipe(text_);
    text_.swap(other.text_);
  }
  return *this;
}

Secret::~Secret() { wipe(text_); }

namespace {

#if defined(__x86_64__) && !defined(_WIN32)
// The vector registers themselves, all of them: a copy of zeros goes
// through the few that the run-time's memcpy uses, while the derivation's
// loops may have used others. Every vector register is the caller's to
// save in this ABI, so a call may overwrite them all.
__attribute__((noinline, target("avx512f"))) void clearWideRegisters() {
  asm volatile(
      "vpxord %%zmm0, %%zmm0, %%zmm0\n\tvpxord %%zmm1, %%zmm1, %%zmm1\n\t"
      "vpxord %%zmm2, %%zmm2, %%zmm2\n\tvpxord %%zmm3, %%zmm3, %%zmm3\n\t"
      "vpxord %%zmm4, %%zmm4, %%zmm4\n\tvpxord %%zmm5, %%zmm5, %%zmm5\n\t"
      "vpxord %%zmm6, %%zmm6, %%zmm6\n\tvpxord %%zmm7, %%zmm7, %%zmm7\n\t"
      "vpxord %%zmm8, %%zmm8, %%zmm8\n\tvpxord %%zmm9, %%zmm9, %%zmm9\n\t"
      "vpxord %%zmm10, %%zmm10, %%zmm10\n\tvpxord %%zmm11, %%zmm11, %%zmm11\n\t"
      "vpxord %%zmm12, %%zmm12, %%zmm12\n\tvpxord %%zmm13, %%zmm13, %%zmm13\n\t"
      "vpxord %%zmm14, %%zmm14, %%zmm14\n\tvpxord %%zmm15, %%zmm15, %%zmm15\n\t"
      "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
      "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
      "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
      "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
      "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
      "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
      "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
      "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31\n\t"
      "vzeroupper" ::
          : "memory");
}

__attribute__((noinline, target("avx"))) void clearAvxRegisters() {
  asm volatile("vzeroall" ::: "memory");
}

__attribute__((noinline)) void clearSseRegisters() {
  asm volatile(
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
      "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
      "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
      "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\t"
      "pxor %%xmm11, %%xmm11\n\tpxor %%xmm12, %%xmm12\n\t"
      "pxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\t"
      "pxor %%xmm15, %%xmm15" ::
          : "memory");
}

void clearVectorRegisters() {
  if (SORV_CPU_HAS(AVX512F, avx512f)) {
    clearWideRegisters();
  } else if (SORV_CPU_HAS(AVX, avx)) {
    clearAvxRegisters();
  } else {
    clearSseRegisters();
  }
}
#else
void clearVectorRegisters() {}
#endif

}  // namespace

__attribute__((noinline)) void wipeStack() {
  // The vector registers too: the derivation's copies of the repeated
  // password pass through the ones that the run-time's memcpy uses, and the
  // dynamic linker or a signal would later save them on the stack. A large
  // copy of zeros through the same memcpy overwrites them.
  static char zeros[64 * 1024];
  static char sink[64 * 1024];
  std::memcpy(sink, zeros, sizeof sink);
  asm volatile("" : : "r"(sink) : "memory");
  volatile char area[64 * 1024];
  for (std::size_t i = 0; i < sizeof area; ++i) area[i] = '\0';
  // What the copy did not reach: the first call through a library's lazy
  // binding (libedit's, at the next prompt) saves every vector register on
  // the stack.
  clearVectorRegisters();
}

void appendSecret(Secret& secret, const char* data, std::size_t size) {
  std::string& text = secret.text();
  if (text.size() + size > text.capacity()) {
    Secret bigger;
    const std::size_t doubled = 2 * text.capacity();
    bigger.text().reserve(doubled > text.size() + size ? doubled
                                                       : text.size() + size);
    bigger.text().assign(text);
    // The move wipes the old text before it takes the new room.
    secret = std::move(bigger);
  }
  secret.text().append(data, size);
}

bool readAllSecret(int fd, Secret& secret, std::string& error,
                   std::size_t limit) {
  char chunk[4096];
  bool ok = true;
  while (secret.text().size() < limit) {
    const std::size_t want =
        std::min(sizeof chunk, limit - secret.text().size());
#if defined(_WIN32)
    const int got = _read(fd, chunk, static_cast<unsigned>(want));
#else
    const ssize_t got = ::read(fd, chunk, want);
    if (got < 0 && errno == EINTR) continue;
#endif
    if (got < 0) {
      error = std::strerror(errno);
      ok = false;
      break;
    }
    if (got == 0) break;
    appendSecret(secret, chunk, static_cast<std::size_t>(got));
  }
  volatile char* bytes = chunk;
  for (std::size_t i = 0; i < sizeof chunk; ++i) bytes[i] = '\0';
  return ok;
}

}  // namespace varn::sorvhost
