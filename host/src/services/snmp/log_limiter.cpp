// Letting Net-SNMP's log lines out at most once a second; see log_limiter.h.
#include "services/snmp/log_limiter.h"

namespace varn::sorvhost::snmp {

std::optional<std::string> LogLimiter::flush(Clock::time_point now) {
  if (!open_ || now - windowStart_ < interval_) return std::nullopt;
  open_ = false;
  if (held_ == 0) return std::nullopt;
  const std::size_t held = held_;
  held_ = 0;
  return std::to_string(held) + (held == 1 ? " more line" : " more lines") +
         " in the same second, the last: " + last_;
}

std::vector<std::string> LogLimiter::take(const std::string& line,
                                          Clock::time_point now) {
  if (open_ && now - windowStart_ < interval_) {
    ++held_;
    last_ = line;
    return {};
  }
  std::vector<std::string> out;
  if (auto count = flush(now)) out.push_back(std::move(*count));
  open_ = true;
  windowStart_ = now;
  out.push_back(line);
  return out;
}

}  // namespace varn::sorvhost::snmp
