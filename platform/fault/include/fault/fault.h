// Fault points of the platform stand-ins. Each stand-in operation passes one
// point; a test can count the points a scenario passes, or make the N-th one
// raise InjectedFault. Inactive, a point costs one relaxed atomic load.
//
// The points exist only in a build for the tests (SORV_FAULT_POINTS, which
// links the fault library and defines the macro of that name); in any other
// build point() is an empty inline function and nothing links this library.
#pragma once

#include <stdexcept>
#include <string>

#include "fault/export.h"

namespace varn::fault {

class FAULT_API InjectedFault : public std::runtime_error {
 public:
  explicit InjectedFault(const std::string& point);
  ~InjectedFault() override;
};

// Starts counting points from zero; the `failAt`-th point (1-based) raises.
// 0 only counts.
FAULT_API void start(long failAt);
// Stops and returns the number of points passed since start().
FAULT_API long stop();
// The name of the point that raised last, empty if none.
FAULT_API std::string lastFailed();

// Called by the stand-ins at the top of each operation.
#if defined(SORV_FAULT_POINTS)
FAULT_API void point(const char* name);
#else
inline void point(const char*) {}
#endif

}  // namespace varn::fault
