// The test's child: says it is about to wait for SIGUSR1 (a byte on
// standard output), waits in SignalWait::poll() on the pipe its handler
// writes to, and exits 0 once the handler ran. Run by signal_wait_test.
#include <unistd.h>

#include "console/signal_wait.h"

namespace {

int gPipe[2] = {-1, -1};

extern "C" void onSignal(int) {
  const char byte = 0;
  const ssize_t ignored = ::write(gPipe[1], &byte, 1);
  (void)ignored;
}

}  // namespace

int main() {
  if (::pipe(gPipe) != 0) return 3;
  const varn::sorvhost::SignalWait wait({SIGUSR1});
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGUSR1, &action, nullptr);
  if (::write(1, "w", 1) != 1) return 3;
  pollfd fds[1] = {{gPipe[0], POLLIN, 0}};
  for (;;) {
    if (wait.poll(fds, 1, -1) > 0 && (fds[0].revents & POLLIN)) return 0;
  }
}
