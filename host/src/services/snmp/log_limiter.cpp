// Letting Net-SNMP's log lines out at most once a second; see log_limiter.h.
#include "services/snmp/log_limiter.h"

namespace varn::sorvhost::snmp {

std::optional<std::string> LogLimiter::countLine(std::size_t held) const {
  if (held == 0) return std::nullopt;
  return std::to_string(held) + (held == 1 ? " more line" : " more lines") +
         " in the same second, the last: " + last_;
}

std::vector<std::string> LogLimiter::take(const std::string& line,
                                          Clock::time_point now) {
  // Zero means the line is held; otherwise the count includes this line. So 4 gives "3 more lines
  // in the same second, the last: ..." and then the line itself, while 1 gives the line alone.
  const std::size_t count = limit_.take(now);
  if (count == 0) {
    // Each held line overwrites the one before.
    last_ = line;
    return {};
  }
  std::vector<std::string> out;
  if (auto held = countLine(count - 1)) out.push_back(std::move(*held));
  out.push_back(line);
  return out;
}

}  // namespace varn::sorvhost::snmp
