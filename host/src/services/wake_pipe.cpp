// The pipe that wakes a waiting thread.
#include "services/wake_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varn::sorvhost {

bool WakePipe::open(std::string& error) {
  if (::pipe(fds_) != 0) {
    error = std::strerror(errno);
    // Back to -1, so that readEnd() reports no pipe and close() and poke() skip both ends.
    fds_[0] = fds_[1] = -1;
    return false;
  }
  for (int fd : fds_) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  return true;
}

void WakePipe::close() {
  for (int& fd : fds_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void WakePipe::poke() const {
  const char byte = 1;
  if (fds_[1] >= 0) {
    // A full pipe refuses the byte, but its read end is then readable already, so no wake is lost.
    [[maybe_unused]] const ssize_t n = ::write(fds_[1], &byte, 1);
  }
}

void WakePipe::drain() const {
  char buffer[64];
  // Ends once the pipe is empty, because the read end does not block.
  while (::read(fds_[0], buffer, sizeof buffer) > 0) {
  }
}

}  // namespace varn::sorvhost
