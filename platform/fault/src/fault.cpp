// The process-wide fault-point counter. Inactive, a point reads one flag;
// active, the counter and the failing point's name are kept under a mutex.
#include "fault/fault.h"

#include <atomic>
#include <mutex>

namespace varn::fault {
namespace {

// Constant-initialised, so a point may be passed at any time of the load.
std::atomic<bool> active{false};

struct State {
  std::mutex mutex;
  bool counting = false;  // guarded by mutex; `active` only mirrors it
  long passed = 0;
  long failAt = 0;
  std::string lastFailed;
};

// Never destroyed: points may be passed during exit.
State& state() {
  static State* const s = new State;
  return *s;
}

}  // namespace

InjectedFault::InjectedFault(const std::string& point)
    : std::runtime_error("injected fault at " + point) {}

InjectedFault::~InjectedFault() = default;

void start(long failAt) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.counting = true;
  s.passed = 0;
  s.failAt = failAt < 0 ? 0 : failAt;
  s.lastFailed.clear();
  active.store(true, std::memory_order_relaxed);
}

long stop() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  active.store(false, std::memory_order_relaxed);
  s.counting = false;
  return s.passed;
}

std::string lastFailed() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.lastFailed;
}

void point(const char* name) {
  if (!active.load(std::memory_order_relaxed)) return;
  State& s = state();
  std::string failing;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.counting) return;
    ++s.passed;
    if (s.passed != s.failAt) return;
    s.lastFailed = name ? name : "";
    failing = s.lastFailed;
  }
  throw InjectedFault(failing);
}

}  // namespace varn::fault
