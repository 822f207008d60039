// SignalWait: signals that a thread takes only while it waits.
//
// Made, it blocks `signals` in the calling thread, and so in every thread
// started from there afterwards; destroyed, it puts that thread's mask
// back. poll() waits as ::poll() does with the signals unblocked (ppoll(2)),
// so their handlers run there, in the waiting thread, at once: never in
// another thread's system call, and never held back until the wait ends.
// (ThreadSanitizer runs a handler only at a call it intercepts: one that
// came just before a plain poll() could wait there until the poll ended.)
// A signal that comes between waits is kept pending until the next one.
//
// Threads: made, used and destroyed on one thread; one at a time on it.
// POSIX only (empty on Windows).
#pragma once

#if !defined(_WIN32)
#include <poll.h>
#include <signal.h>

#include <initializer_list>

namespace varn::sorvhost {

class SignalWait {
 public:
  explicit SignalWait(std::initializer_list<int> signals);
  ~SignalWait();
  SignalWait(const SignalWait&) = delete;
  SignalWait& operator=(const SignalWait&) = delete;

  // As ::poll(fds, count, timeoutMs) (a negative timeout waits without
  // end); -1 with errno EINTR when a handler ran.
  int poll(pollfd* fds, nfds_t count, int timeoutMs) const;

 private:
  sigset_t before_;  // the thread's mask when made
  sigset_t open_;    // the same without the signals: the mask of a wait
};

}  // namespace varn::sorvhost
#endif
