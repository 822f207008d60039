// A watchdog for tests whose fault would be a deadlock: the work runs on a
// worker thread, and a test fails instead of hanging when it stalls. It
// tells a stall from a slow machine by progress: the work may report each
// step it completes, and only a span with no step at all counts. That span
// is scaled to the build (sanitizers) and to the machine's load, so that a
// busy machine never passes for a deadlock.
//
// Threads: Progress::step() may be called from any thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>

namespace sorv_test {

// The steps a work has completed, which the watchdog watches.
class Progress {
 public:
  void step() { steps_.fetch_add(1, std::memory_order_relaxed); }
  unsigned long steps() const { return steps_.load(std::memory_order_relaxed); }

 private:
  std::atomic<unsigned long> steps_{0};
};

namespace watchdog_detail {

// How much slower than a plain build this one runs its threads: the
// Windows build's tests run under an emulator.
constexpr int buildFactor() {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  return 4;
#elif defined(_WIN32)
  return 3;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
  return 4;
#else
  return 1;
#endif
#else
  return 1;
#endif
}

// The runnable threads per core over the last minute, at least 1: a loaded
// machine gives each thread that much less time.
inline double loadFactor() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  if (!(in >> load)) return 1;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max(1.0, load / cores);
}

}  // namespace watchdog_detail

// Far beyond any step of the work, even on a loaded machine, under a
// sanitizer or an emulator: 10 s of a plain build on an idle machine.
inline std::chrono::seconds stallLimit() {
  constexpr double kBase = 10;
  const double limit =
      kBase * watchdog_detail::buildFactor() * watchdog_detail::loadFactor();
  return std::chrono::seconds(static_cast<long long>(limit));
}

// Runs `work` on a worker and waits for it; what it raises passes on to the
// caller. `work` takes a Progress& to report its steps, or nothing, when it
// is a single step. It fails only when no step ended for stallLimit() (the
// load is looked at again each time). A deadlocked worker can never be
// joined, so after reporting the failure the process ends.
template <class Work>
void finishesInTime(const char* what, Work&& work) {
  Progress progress;
  auto done = std::async(std::launch::async, [&progress, &work] {
    if constexpr (std::is_invocable_v<Work&, Progress&>) {
      work(progress);
    } else {
      work();
    }
  });
  unsigned long seen = progress.steps();
  auto lastStep = std::chrono::steady_clock::now();
  while (done.wait_for(std::chrono::milliseconds(100)) !=
         std::future_status::ready) {
    const auto now = std::chrono::steady_clock::now();
    if (progress.steps() != seen) {
      seen = progress.steps();
      lastStep = now;
      continue;
    }
    const auto limit = stallLimit();
    if (now - lastStep >= limit) {
      ADD_FAILURE() << what << ": no step done for " << limit.count()
                    << " s after " << seen
                    << " steps, a deadlock; ending the process";
      std::_Exit(1);
    }
  }
  done.get();
}

}  // namespace sorv_test
