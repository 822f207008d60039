// A watchdog for tests whose fault would be a deadlock: the work runs on a
// worker thread, and a test fails instead of hanging when it does not end
// in time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <utility>

namespace sorv_test {

// Far beyond what the work takes, even under a sanitizer or an emulator.
constexpr std::chrono::seconds kDeadlockLimit{10};

// Runs `work` on a worker and waits for it; what it raises passes on to the
// caller. A deadlocked worker can never be joined, so after reporting the
// failure the process ends.
template <class Work>
void finishesInTime(const char* what, Work&& work,
                    std::chrono::seconds limit = kDeadlockLimit) {
  auto done = std::async(std::launch::async, std::forward<Work>(work));
  if (done.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << what << ": not done after " << limit.count()
                  << " s, a deadlock; ending the process";
    std::_Exit(1);
  }
  done.get();
}

}  // namespace sorv_test
