// The server's Windows paths (C:\varn\...\WEB-INF) are the machine's own on
// Windows: a test that touches them there could delete a controller's real
// web descriptors. Such a test runs on Windows only on a test machine, said
// so by SORV_TEST_MACHINE=1; the wine runner sets it, since its prefix and
// drive C: belong to the build alone (cmake/wine_test.cmake). Elsewhere the
// paths land in a folder of the test's own, and the tests always run.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace sorvtest {

// True when a test may touch the server's C:\varn\... paths on this machine.
inline bool mayTouchMachinePaths() {
#if defined(_WIN32)
  const char* flag = std::getenv("SORV_TEST_MACHINE");
  return flag != nullptr && std::strcmp(flag, "1") == 0;
#else
  return true;
#endif
}

}  // namespace sorvtest

// In a fixture's SetUp: skips the test, saying why, unless it may touch the
// server's C:\varn\... paths. A TearDown that cleans those paths must check
// sorvtest::mayTouchMachinePaths() itself, since it runs after a skip too.
#define SORV_SKIP_UNLESS_MACHINE_PATHS()                                     \
  do {                                                                       \
    if (!::sorvtest::mayTouchMachinePaths()) {                               \
      GTEST_SKIP() << "touches C:\\varn\\...; set SORV_TEST_MACHINE=1 on a " \
                      "test machine to run it";                              \
    }                                                                        \
  } while (false)
