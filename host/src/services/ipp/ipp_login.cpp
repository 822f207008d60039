// The throttled, remembering check of the admin's credentials.
#include "services/ipp/ipp_login.h"

#include <cups/cups.h>

#include <algorithm>
#include <array>
#include <random>

namespace varn::sorvhost::ipp {

namespace {

// Checks a login in stages that go from cheap to costly. A source still shut out is turned away
// first, then the password is hashed and compared with the remembered hash, and only on a mismatch
// is it tested against the stored key. The lock is dropped for that last test, so the state is
// compared again before a new hash is kept. Failures lengthen a source's shut-out, and a success
// erases its entry.
constexpr auto kFirstShutOut = std::chrono::seconds(1);
constexpr auto kLongestShutOut = std::chrono::seconds(60);
constexpr auto kForgetAfter = std::chrono::minutes(10);
constexpr std::size_t kSaltOctets = 16;

}  // namespace

AdminLogin::AdminLogin(Log note) : failed_(std::move(note)) {
  std::random_device random;
  salt_.text().reserve(kSaltOctets);
  for (std::size_t i = 0; i < kSaltOctets; ++i) {
    salt_.text().push_back(static_cast<char>(random() & 0xFF));
  }
}

std::string AdminLogin::hashOf(const std::string& storedKey,
                               const Secret& password) const {
  Secret data;
  // Reserved in full, because growing the string while appending would leave a copy of the
  // password in freed memory.
  data.text().reserve(salt_.text().size() + storedKey.size() + 1 +
                      password.text().size());
  data.text() += salt_.text();
  data.text() += storedKey;
  // Separates the two fields: key "ab" with password "c" must not hash like key "a" with password
  // "bc".
  data.text() += '\n';
  data.text() += password.text();
  std::array<unsigned char, 32> hash{};
  const ssize_t n = cupsHashData("sha2-256", data.text().data(),
                                 data.text().size(), hash.data(), hash.size());
  // An empty result means the hash failed; check() neither matches nor remembers an empty password
  // hash.
  if (n != static_cast<ssize_t>(hash.size())) return std::string();
  return std::string(reinterpret_cast<const char*>(hash.data()), hash.size());
}

std::size_t AdminLogin::remembered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return remembered_;
}

void AdminLogin::failedFrom(const std::string& peer, Clock::time_point now,
                            const std::string& user) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Room is made only for a source not yet in the table: quiet ones go first, and if none were,
    // the one with the oldest failure.
    if (sources_.size() >= kMaxSources && sources_.count(peer) == 0) {
      for (auto it = sources_.begin(); it != sources_.end();) {
        it = now - it->second.last > kForgetAfter ? sources_.erase(it)
                                                  : std::next(it);
      }
      if (sources_.size() >= kMaxSources) {
        sources_.erase(std::min_element(sources_.begin(), sources_.end(),
                                        [](const auto& a, const auto& b) {
                                          return a.second.last < b.second.last;
                                        }));
      }
    }
    Source& source = sources_[peer];
    if (now - source.last > kForgetAfter) source.failures = 0;
    source.last = now;
    if (++source.failures > kFreeFailures) {
      // With 5 free failures, the 6th gives 1 s, the 7th 2 s and the 11th 32 s; from the 12th on,
      // 64 s is cut to 60 s. The cap of 6 also keeps the shift in range.
      const std::size_t over =
          std::min<std::size_t>(source.failures - kFreeFailures - 1, 6);
      source.shutUntil =
          now + std::min<Clock::duration>(kFirstShutOut * (1u << over),
                                          kLongestShutOut);
    }
  }
  failed_.failed(peer, now, user);
}

LoginOutcome AdminLogin::check(const char* authorization,
                               const std::string& storedKey,
                               const std::string& peer, Clock::time_point now) {
  bool shut;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sources_.find(peer);
    shut = found != sources_.end() && now < found->second.shutUntil;
  }
  if (shut) {
    // Reported as a failure, without making the time longer.
    if (authorization != nullptr && authorization[0] != '\0') {
      failed_.failed(peer, now, basicUser(authorization));
    }
    return LoginOutcome::throttled;
  }
  // A request without credentials is refused but not counted as a failure.
  if (authorization == nullptr || authorization[0] == '\0') {
    return LoginOutcome::bad;
  }
  // Named in the report of a failure; never the password.
  const std::string user = basicUser(authorization);
  Secret password;
  if (!adminPassword(authorization, password)) {
    failedFrom(peer, now, user);
    return LoginOutcome::bad;
  }
  // Hashed with an empty password, this marks which stored key the memory belongs to.
  const std::string keyHash = hashOf(storedKey, Secret());
  const std::string hash = hashOf(storedKey, password);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!constantTimeEqual(keyHash, keyHash_.text())) {
      // The stored key changed: what was verified against the old one is
      // forgotten.
      keyHash_.text() = keyHash;
      wipe(memory_.text());
    }
    if (!hash.empty() && !memory_.empty() &&
        constantTimeEqual(hash, memory_.text())) {
      ++remembered_;
      sources_.erase(peer);
      return LoginOutcome::good;
    }
  }
  if (!passwordMatchesKey(password, storedKey)) {
    failedFrom(peer, now, user);
    return LoginOutcome::bad;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  sources_.erase(peer);
  // Another thread may have put a different key's hash here during the unlocked test; this
  // password's hash must not be remembered under that key.
  if (!hash.empty() && constantTimeEqual(keyHash, keyHash_.text())) {
    memory_.text() = hash;
  }
  return LoginOutcome::good;
}

}  // namespace varn::sorvhost::ipp
