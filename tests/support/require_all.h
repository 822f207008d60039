// A test that cannot run for want of a tool or of root skips, saying why,
// except where every tool must be there: with SORV_REQUIRE_ALL=1 in the
// environment (CI sets it, since it installs them all and runs as root)
// the same reason is a failure, so that a test that never ran cannot pass
// unseen. Skips for a build or platform a test cannot run on stay skips.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace sorvtest {

inline bool everyToolRequired() {
  const char* flag = std::getenv("SORV_REQUIRE_ALL");
  return flag != nullptr && std::strcmp(flag, "1") == 0;
}

}  // namespace sorvtest

// In a test body: skips with `reason`, or fails with it where every tool
// is required.
#define SORV_SKIP_FOR_WANT_OF(reason)                                 \
  do {                                                                \
    if (::sorvtest::everyToolRequired()) {                            \
      GTEST_FAIL() << reason << " (SORV_REQUIRE_ALL=1: it must run)"; \
    }                                                                 \
    GTEST_SKIP() << reason;                                           \
  } while (false)
