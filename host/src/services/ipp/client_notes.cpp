// ClientNotes: one ReportLimit per kind of line.
#include "services/ipp/client_notes.h"

#include <utility>

namespace varn::sorvhost::ipp {

ClientNotes::ClientNotes(std::function<void(const std::string&)> note)
    : note_(std::move(note)) {}

void ClientNotes::event(Kind kind, const std::string& line,
                        Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Held& held = kinds_[kind];
  held.last = line;
  // Asked before take(), so that the span reaches back to the earlier report whatever take()
  // records.
  const auto since = held.limit.sinceReport(now);
  report(held, held.limit.take(now), since);
}

void ClientNotes::flush(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each kind has its own limit, so one that is still held back does not delay the others.
  for (Held& held : kinds_) {
    const auto since = held.limit.sinceReport(now);
    report(held, held.limit.flush(now), since);
  }
}

// Under mutex_.
void ClientNotes::report(const Held& held, std::size_t count,
                         std::optional<Clock::duration> since) {
  if (count == 0 || !note_) return;
  std::string line = held.last;
  // A single event leaves the line as it came. With 5 events and 3.7 s since the last report the
  // cast drops the fraction, and the line ends in "(5 times in the last 3 s)"; without a known
  // span it ends in "(5 times)".
  if (count > 1) {
    line += " (" + std::to_string(count) + " times";
    if (since) {
      line += " in the last " +
              std::to_string(
                  std::chrono::duration_cast<std::chrono::seconds>(*since)
                      .count()) +
              " s";
    }
    line += ")";
  }
  note_(line);
}

}  // namespace varn::sorvhost::ipp
