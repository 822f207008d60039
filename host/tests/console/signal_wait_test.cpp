// SignalWait: a signal sent as the wait begins is taken in it at once.
#include "console/signal_wait.h"

#if !defined(_WIN32)
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

namespace varn::sorvhost {
namespace {

// Waits until `pid` ends, at most `limit`; its status, or -1 after killing
// it when it did not end.
int endOf(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fresh process says it is about to wait, and the signal follows at
// once, so that it lands around the start of the wait in every round: the
// wait must end by it. (A plain poll() with a handler that writes to a pipe
// misses some such signals in a fresh process under ThreadSanitizer, which
// runs a handler only at a call it intercepts.) Rounds are bounded; a
// round's deadline is generous.
TEST(SignalWaitTest, ASignalSentAsTheWaitBeginsEndsIt) {
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    int said[2];
    ASSERT_EQ(::pipe(said), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(said[1], 1);
      ::close(said[0]);
      ::close(said[1]);
      ::execl(SIGNAL_WAIT_CHILD, SIGNAL_WAIT_CHILD,
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(said[1]);
    char byte = 0;
    ASSERT_EQ(::read(said[0], &byte, 1), 1) << "the child did not start";
    ::close(said[0]);
    ::kill(pid, SIGUSR1);
    ASSERT_EQ(endOf(pid, std::chrono::seconds(30)), 0)
        << "round " << round << ": the signal did not end the wait";
  }
}

// Outside a wait the signal stays pending, and it is taken by the next wait.
volatile std::sig_atomic_t gTaken = 0;

extern "C" void onTaken(int) { gTaken = 1; }

TEST(SignalWaitTest, ASignalBetweenWaitsIsTakenByTheNext) {
  struct sigaction action {};
  action.sa_handler = onTaken;
  sigemptyset(&action.sa_mask);
  struct sigaction saved {};
  ::sigaction(SIGUSR2, &action, &saved);
  gTaken = 0;
  {
    const SignalWait wait({SIGUSR2});
    ::raise(SIGUSR2);
    EXPECT_EQ(gTaken, 0);
    errno = 0;
    EXPECT_EQ(wait.poll(nullptr, 0, 5000), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(gTaken, 1);
  }
  ::sigaction(SIGUSR2, &saved, nullptr);
}

}  // namespace
}  // namespace varn::sorvhost
#endif
