// The trace level starts from ZEB_TRACE_LEVEL (2 for this test).
#include <gtest/gtest.h>

#include "trace/trace.h"

namespace {

TEST(TraceEnvironmentTest, TheLevelStartsFromTheEnvironment) {
  EXPECT_EQ(zeb::traceLevel(), 2);
  EXPECT_TRUE(trace_enabled(2));
  EXPECT_FALSE(trace_enabled(3));
}

}  // namespace
