// Trace records and diagnostic events of the library, all under the
// component "SORV". A trace's message is built only when its level is on.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <string>

#include "trace/trace.h"

namespace varn::hadrix::sorv::detail {

// The event code of every diagnostic event of the library.
constexpr int kEventCode = 11504;

// The file name without its folders: records name the source file only.
constexpr const char* baseName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

// An object's address as the "[0x...]" of the Created and Destroy traces
// print it: the whole pointer, whatever its width.
inline std::uintptr_t address(const void* object) {
  return reinterpret_cast<std::uintptr_t>(object);
}

inline void writeTrace(const char* file, int line, const char* function,
                       const std::string& message) {
  zeb_trc_log(baseName(file), line, function, "SORV", message);
}

inline void writeEvent(const zeb_sds_event& event, const char* file, int line,
                       const char* function) {
  zeb_sds_log(event, baseName(file), line, function, "SORV");
}

}  // namespace varn::hadrix::sorv::detail

// printf conversion of detail::address(): at least 8 upper-case hex digits.
#define SORV_ADDRESS "0x%08" PRIXPTR

// Trace at `level` with a printf-style message, built only when the level is
// on. `function` is the fully qualified name of the calling function.
#define SORV_TRACE(level, function, ...)                                     \
  do {                                                                       \
    if (trace_enabled(level)) {                                              \
      ::varn::hadrix::sorv::detail::writeTrace(__FILE__, __LINE__, function, \
                                               zeb_trc_msg(__VA_ARGS__));    \
    }                                                                        \
  } while (false)

// Entry trace: a trace at `level` with an empty message.
#define SORV_TRACE_ENTRY(level, function)                                    \
  do {                                                                       \
    if (trace_enabled(level)) {                                              \
      ::varn::hadrix::sorv::detail::writeTrace(__FILE__, __LINE__, function, \
                                               std::string());               \
    }                                                                        \
  } while (false)

// Diagnostic event of `severity` with a printf-style message.
#define SORV_EVENT(severity, function, ...)                             \
  ::varn::hadrix::sorv::detail::writeEvent(                             \
      zeb_sds_fatal(severity, ::varn::hadrix::sorv::detail::kEventCode, \
                    __VA_ARGS__),                                       \
      __FILE__, __LINE__, function)
