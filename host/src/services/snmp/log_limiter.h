// LogLimiter: Net-SNMP's log lines (a failed login among them) let out at
// most once a second. The first line of a second goes out at once; those
// after it in the same second are counted, and the count goes out with the
// last of them when the second is over, so that a flood of bad datagrams
// costs one line a second, not one line each. Control characters never
// reach the output (they are escaped by the caller's textLine).
//
// Pure: the caller gives the time. Not thread-safe; the agent thread owns
// it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace varn::sorvhost::snmp {

class LogLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LogLimiter(Clock::duration interval = std::chrono::seconds(1))
      : interval_(interval) {}

  // What goes out now for `line`: nothing when it is only counted; else
  // the count of a second that is over (as flush() gives it), if any, and
  // the line.
  std::vector<std::string> take(const std::string& line, Clock::time_point now);

  // The count of the lines held back in a second that is over, with the
  // last of them, or nothing. Called at least once a second.
  std::optional<std::string> flush(Clock::time_point now);

  // The count of the lines held back, whether or not their second is
  // over (at the end of a run), or nothing.
  std::optional<std::string> finish() {
    return flush(windowStart_ + interval_);
  }

 private:
  Clock::duration interval_;
  Clock::time_point windowStart_{};
  bool open_ = false;
  std::size_t held_ = 0;
  std::string last_;
};

}  // namespace varn::sorvhost::snmp
