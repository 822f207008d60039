// A check for the stand-ins' own tests (it needs GoogleTest): `operation`
// passes exactly one fault point, `name`, and raises when that point fails.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fault/fault.h"

namespace varn::fault {

inline void expectOnePoint(const std::string& name,
                           const std::function<void()>& operation) {
  start(0);
  operation();
  EXPECT_EQ(stop(), 1) << name;
  start(1);
  EXPECT_THROW(operation(), InjectedFault) << name;
  EXPECT_EQ(lastFailed(), name);
  stop();
}

}  // namespace varn::fault
