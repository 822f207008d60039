// WakePipe: a pipe that wakes a thread waiting in select() or poll() on its
// read end, the way a service thread hears of queued work and the serve
// loop of a stop signal. Both ends are non-blocking and close-on-exec.
//
// Threads: open() and close() by the owner, while nobody pokes or waits;
// poke() from any thread, and from a signal handler (one write(2));
// drain() on the waiting thread. POSIX only.
#pragma once

#include <string>

namespace varn::sorvhost {

class WakePipe {
 public:
  WakePipe() = default;
  ~WakePipe() { close(); }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;

  // Makes the pipe; false, with `error` (strerror of the failure), when it
  // cannot.
  bool open(std::string& error);
  // Closes both ends; idempotent.
  void close();
  // Makes the read end readable; nothing when the pipe is not open.
  void poke() const;
  // Reads away every poke so far.
  void drain() const;
  // The end to wait on, -1 when the pipe is not open.
  int readEnd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace varn::sorvhost
