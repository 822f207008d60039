// The IPP server's check of the admin's credentials, and its report of
// failed logins.
//
// A request that changes the printer carries HTTP Basic credentials
// ("admin" and the admin's SNMP password). The key is derived from the
// password as the system stores it (the password library's
// Password_to_HmacMd5Str) and compared with the stored key in constant
// time; no password or key is kept or logged.
//
// Threads: the functions may be called from any thread at once;
// FailedLogins is safe to share between threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "console/log.h"
#include "data/secret.h"
#include "services/report_limit.h"

namespace varn::sorvhost::ipp {

// Whether `authorization` (the request's Authorization field, or null) is
// "Basic" with the user "admin" and a password whose key is `storedKey`
// (32 hex digits). False for an empty stored key: nobody may change a
// printer whose admin has no password. A password holding a NUL is
// refused. Every copy of the password is wiped.
bool adminCredentialsMatch(const char* authorization,
                           const std::string& storedKey);

// The password of `authorization` when it is Basic for the user "admin"
// and holds no NUL; false otherwise (and `password` is left empty).
bool adminPassword(const char* authorization, Secret& password);

// Whether the key derived from `password` is `storedKey`. The derivation
// (some milliseconds of MD5) runs whatever is stored, so the time taken
// does not tell whether a key is stored.
bool passwordMatchesKey(const Secret& password, const std::string& storedKey);

// Whether credentials may be given on this connection at all: on an
// encrypted one, or from a loopback address.
bool mayGiveCredentials(bool encrypted, bool loopbackPeer);

// The user name of HTTP Basic credentials `authorization` (never their
// password), at most 64 bytes; empty when they name none.
std::string basicUser(const char* authorization);

// Equal in a time that depends on the lengths only.
bool constantTimeEqual(const std::string& a, const std::string& b);

// Failed logins, reported at most once a second with a count (the
// services' ReportLimit, report_limit.h):
// "ipp: N failed login(s) in the last S s, the last from ADDRESS".
class FailedLogins {
 public:
  using Clock = ReportLimit::Clock;
  // `note` gets each report at warning, with the fields address, count
  // and user (when the credentials named one).
  explicit FailedLogins(Log note);

  // One failure from `peer` (a numeric address) at `now`, with the user
  // that the credentials named, if any; reported at once when the last
  // report is a second old or more.
  void failed(const std::string& peer, Clock::time_point now = Clock::now(),
              const std::string& user = std::string());
  // Reports what was counted since the last report, once that is a second
  // old; call it about every second.
  void flush(Clock::time_point now = Clock::now());
  // All failures counted so far.
  std::size_t total() const;

 private:
  void report(std::size_t count, std::optional<Clock::duration> since);

  Log note_;
  std::string lastUser_;
  mutable std::mutex mutex_;  // guards what follows
  ReportLimit limit_;
  std::size_t total_ = 0;
  std::string lastPeer_;
};

}  // namespace varn::sorvhost::ipp
