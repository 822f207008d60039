// ClientNotes: the IPP server's log lines that a client can cause (a
// failed TLS handshake, a request that could not be answered, a change
// the store refused), each kind let out at most once a second through the
// services' ReportLimit (report_limit.h). The first line of a kind goes
// out as it is; those held after it are counted and go out with the next
// one after the second, or at a flush:
//   "LINE (N times in the last S s)"
// with the last held line. Failed logins have their own report
// (ipp_auth.h).
//
// Threads: safe to share; the note function is called with the lock held,
// so it must not call back into the ClientNotes.
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "services/report_limit.h"

namespace varn::sorvhost::ipp {

class ClientNotes {
 public:
  using Clock = ReportLimit::Clock;
  enum Kind { tlsFailed, notAnswered, notStored };

  explicit ClientNotes(std::function<void(const std::string&)> note);

  // One event of `kind`, worded `line`, at `now`.
  void event(Kind kind, const std::string& line,
             Clock::time_point now = Clock::now());
  // Lets out what was held, once its interval is over; call it about
  // every second.
  void flush(Clock::time_point now = Clock::now());

 private:
  struct Held {
    ReportLimit limit;
    std::string last;
  };
  void report(const Held& held, std::size_t count,
              std::optional<Clock::duration> since);

  std::function<void(const std::string&)> note_;
  std::mutex mutex_;  // guards what follows
  std::array<Held, 3> kinds_;
};

}  // namespace varn::sorvhost::ipp
