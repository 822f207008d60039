// For tests that assert that a thread waits (for a lock, for an update to
// end): they look only once the thread is blocked in the kernel's wait for
// a lock or a condition (a futex), read from /proc, rather than after a
// sleep that a slow machine may not give it.
//
// Threads: threadId() names the calling thread; waitUntilBlocked() may be
// called from any thread. Off Linux no thread's state can be read: there
// waitUntilBlocked() gives the thread 50 ms once it started, and returns
// false.
#pragma once

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace sorvtest {

// The calling thread's id for waitUntilBlocked(), never 0 (0 stands for
// "not known yet"); -1 off Linux.
inline long threadId() {
#if defined(__linux__)
  return static_cast<long>(::syscall(SYS_gettid));
#else
  return -1;
#endif
}

// Waits until the thread that stores its threadId() in `tid` has done so
// and then sits in a futex wait; false if that does not happen within a
// deadline (a minute each) that only a thread that never waits misses, or
// off Linux.
inline bool waitUntilBlocked(const std::atomic<long>& tid) {
  for (int i = 0; i < 60000 && tid == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
#if defined(__linux__)
  if (tid <= 0) return false;
  const std::string path =
      "/proc/self/task/" + std::to_string(tid.load()) + "/syscall";
  const std::string futex = std::to_string(SYS_futex) + " ";
  for (int i = 0; i < 60000; ++i) {
    std::ifstream in(path);
    std::string call;
    std::getline(in, call);
    if (call.rfind(futex, 0) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
#else
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return false;
#endif
}

}  // namespace sorvtest
