/*
 * Blocks the chosen signals with pthread_sigmask() and has ppoll(2) lift the block for the length
 * of a wait, in one step with the waiting, so that no signal slips in between.
 */
#include "console/signal_wait.h"

#if !defined(_WIN32)
#include <pthread.h>

#include <ctime>

namespace varn::sorvhost {

SignalWait::SignalWait(std::initializer_list<int> signals) {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal : signals) sigaddset(&held, signal);
  pthread_sigmask(SIG_BLOCK, &held, &before_);
  open_ = before_;
  // Removed even if the thread had them blocked before.
  for (const int signal : signals) sigdelset(&open_, signal);
}

SignalWait::~SignalWait() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

int SignalWait::poll(pollfd* fds, nfds_t count, int timeoutMs) const {
  if (timeoutMs < 0) return ::ppoll(fds, count, nullptr, &open_);
  timespec wait{};
  wait.tv_sec = timeoutMs / 1000;
  // 1500 ms gives 1 s and 500000000 ns.
  wait.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
  return ::ppoll(fds, count, &wait, &open_);
}

}  // namespace varn::sorvhost
#endif
