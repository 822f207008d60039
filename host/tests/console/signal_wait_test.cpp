// SignalWait: a signal sent as the wait begins is taken in it at once.
#include "console/signal_wait.h"

#if !defined(_WIN32)
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace varn::sorvhost {
namespace {

int gPipe[2] = {-1, -1};

extern "C" void onSignal(int) {
  const char byte = 0;
  const ssize_t ignored = ::write(gPipe[1], &byte, 1);
  (void)ignored;
}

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
TEST(SignalWaitTest, ASignalBetweenWaitsIsTakenByTheNext) {
  ASSERT_EQ(::pipe(gPipe), 0);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction saved {};
  ::sigaction(SIGUSR2, &action, &saved);
  {
    const SignalWait wait({SIGUSR2});
    ::raise(SIGUSR2);
    pollfd fds[1] = {{gPipe[0], POLLIN, 0}};
    EXPECT_EQ(::poll(fds, 1, 0), 0);  // not taken yet
    int ready = 0;
    for (int i = 0; i < 3 && ready <= 0; ++i) ready = wait.poll(fds, 1, 5000);
    EXPECT_EQ(ready, 1);
  }
  ::sigaction(SIGUSR2, &saved, nullptr);
  ::close(gPipe[0]);
  ::close(gPipe[1]);
}

}  // namespace
}  // namespace varn::sorvhost
#endif
