// ReportLimit: the count under a report that may come in floods (a failed
// login), let out at most once an interval. The first event goes out at
// once; those within an interval of the last report are held and counted,
// and go out together with the next event after the interval or at a
// flush once the interval is over, which starts the interval again. The
// caller words the report: the SNMP agent's log lines (snmp/log_limiter.h)
// and the IPP server's failed logins (ipp/ipp_auth.h).
//
// Pure: the caller gives the time. Not thread-safe; the owner guards it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace varn::sorvhost {

class ReportLimit {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ReportLimit(Clock::duration interval = std::chrono::seconds(1))
      : interval_(interval) {}

  // One event at `now`: 0 when it is only held; else it goes out now, and
  // the count it covers (the held ones and itself).
  std::size_t take(Clock::time_point now);
  // The count of the held events, once the last report is an interval old
  // (this is then the last report), or 0.
  std::size_t flush(Clock::time_point now);
  // The count of the held events, whatever the time (at the end of a
  // run), or 0.
  std::size_t finish();
  // The time from the last report to `now`; nothing before the first.
  std::optional<Clock::duration> sinceReport(Clock::time_point now) const;

 private:
  Clock::duration interval_;
  Clock::time_point lastReport_{};
  bool reported_ = false;
  std::size_t held_ = 0;
};

}  // namespace varn::sorvhost
