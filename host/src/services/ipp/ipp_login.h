// AdminLogin: the check of the admin's credentials for one request, as the
// server makes it: failed logins throttled per source, a verified
// credential remembered, and the key derivation under no lock of the
// server.
//
// Throttle: each source (a numeric address) may fail kFreeFailures times
// in a row; after that each further failure shuts it out for twice the
// time the last one did, from 1 s up to 60 s. While shut out a source is
// answered `throttled` at once, even with the right password, and nothing
// is derived (the attempt is reported as a failed login all the same). A login
// that succeeds clears its source's count; a source quiet for 10 minutes is
// forgotten. At most kMaxSources sources are followed; past that the one whose
// last failure is oldest goes.
//
// Memory: once a password is verified against the stored key, a salted
// SHA-256 of the stored key and that password (the salt random, made at
// construction, never shown) is kept. A later request whose hash is the
// same is good without the derivation, so a Set costs about a Get. The
// hash is forgotten when the stored key changes; a wrong password is
// always derived, so guessing stays as slow as before.
//
// Failures are reported through FailedLogins (ipp_auth.h).
//
// Threads: check() may be called from any thread at once; its own lock
// guards only the table and the hash, never the derivation.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "console/log.h"
#include "data/secret.h"
#include "services/ipp/ipp_auth.h"

namespace varn::sorvhost::ipp {

enum class LoginOutcome {
  good,       // the admin's password, for the stored key
  bad,        // no credentials, or wrong ones
  throttled,  // the source is shut out for now; nothing was checked
};

class AdminLogin {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kFreeFailures = 5;
  static constexpr std::size_t kMaxSources = 4096;

  // `note` gets the failed logins' reports (FailedLogins).
  explicit AdminLogin(Log note);

  // `authorization` (the request's field, or null) from `peer` against
  // `storedKey` (the caller's copy, taken under its own lock).
  LoginOutcome check(const char* authorization, const std::string& storedKey,
                     const std::string& peer,
                     Clock::time_point now = Clock::now());
  // Reports the failures held since the last report (FailedLogins::flush);
  // call it about every second.
  void flush(Clock::time_point now = Clock::now()) { failed_.flush(now); }
  // The failures counted so far.
  std::size_t failures() const { return failed_.total(); }
  // How many checks were answered from the remembered credential.
  std::size_t remembered() const;

 private:
  struct Source {
    std::size_t failures = 0;
    Clock::time_point last{};
    Clock::time_point shutUntil{};
  };

  std::string hashOf(const std::string& storedKey,
                     const Secret& password) const;
  void failedFrom(const std::string& peer, Clock::time_point now,
                  const std::string& user);

  FailedLogins failed_;
  Secret salt_;
  mutable std::mutex mutex_;  // guards what follows
  std::unordered_map<std::string, Source> sources_;
  Secret keyHash_;  // of the stored key the memory is for
  Secret memory_;   // the remembered credential's hash, or empty
  std::size_t remembered_ = 0;
};

}  // namespace varn::sorvhost::ipp
