// Reports let out at most once an interval; see report_limit.h.
#include "services/report_limit.h"

namespace varn::sorvhost {

std::size_t ReportLimit::take(Clock::time_point now) {
  // The first event passes whatever the time, since lastReport_ means nothing until reported_ is
  // set.
  if (reported_ && now - lastReport_ < interval_) {
    ++held_;
    return 0;
  }
  // With a 1 s interval, events at 0, 0.3, 0.6 and 1.2 s return 1, 0, 0 and 3.
  const std::size_t count = held_ + 1;
  held_ = 0;
  reported_ = true;
  lastReport_ = now;
  return count;
}

std::size_t ReportLimit::flush(Clock::time_point now) {
  // held_ grows only after a first report, so lastReport_ is real here.
  if (held_ == 0 || now - lastReport_ < interval_) return 0;
  const std::size_t count = held_;
  held_ = 0;
  lastReport_ = now;
  return count;
}

std::size_t ReportLimit::finish() {
  const std::size_t count = held_;
  held_ = 0;
  return count;
}

std::optional<ReportLimit::Clock::duration> ReportLimit::sinceReport(
    Clock::time_point now) const {
  if (!reported_) return std::nullopt;
  return now - lastReport_;
}

}  // namespace varn::sorvhost
