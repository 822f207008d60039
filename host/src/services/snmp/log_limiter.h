// LogLimiter: Net-SNMP's log lines (a failed login among them) let out at
// most once a second, on the services' ReportLimit (report_limit.h). The
// first line goes out at once; those within a second of the last line out
// are counted, and the count goes out with the last of them once that
// second is over, so that a flood of bad datagrams costs one line a
// second, not one line each. Control characters never reach the output
// (they are escaped by the caller's textLine).
//
// Pure: the caller gives the time. Not thread-safe; the agent thread owns
// it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "services/report_limit.h"

namespace varn::sorvhost::snmp {

class LogLimiter {
 public:
  using Clock = ReportLimit::Clock;

  explicit LogLimiter(Clock::duration interval = std::chrono::seconds(1))
      : limit_(interval) {}

  // What goes out now for `line`: nothing when it is only counted; else
  // the count of the lines held before it, if any, and the line.
  std::vector<std::string> take(const std::string& line, Clock::time_point now);

  // The count of the lines held back, with the last of them, once their
  // second is over; or nothing. Called at least once a second.
  std::optional<std::string> flush(Clock::time_point now) {
    return countLine(limit_.flush(now));
  }

  // The count of the lines held back, whether or not their second is
  // over (at the end of a run), or nothing.
  std::optional<std::string> finish() { return countLine(limit_.finish()); }

 private:
  std::optional<std::string> countLine(std::size_t held) const;

  ReportLimit limit_;
  std::string last_;  // the last line held back
};

}  // namespace varn::sorvhost::snmp
