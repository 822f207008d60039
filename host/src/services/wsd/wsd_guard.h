// What keeps the responder from being used against others or flooded:
// the duplicate-suppression cache of MessageIDs, the per-sender rate limit
// of matches, and the rules on where and how large a reply may be.
//
// Both caches are bounded in size whatever the traffic: the oldest entry
// makes room for a new one. Not thread-safe: the responder uses them on its
// network thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace varn::sorvhost::wsd {

using Clock = std::chrono::steady_clock;

// The MessageIDs seen lately (SOAP-over-UDP sends a message up to four
// times with one MessageID).
class DuplicateCache {
 public:
  explicit DuplicateCache(std::size_t capacity = 512) : capacity_(capacity) {}
  // True when `messageId` was seen before (and is still remembered);
  // otherwise remembers it and returns false.
  bool seen(const std::string& messageId);
  std::size_t size() const { return order_.size(); }

 private:
  std::size_t capacity_;
  std::deque<std::string> order_;
  std::unordered_set<std::string> ids_;
};

// A token bucket per sender address: `burst` replies at once, then `rate`
// a second; and one over all senders: `totalBurst` at once, then
// `totalRate` a second. At most `senders` addresses are tracked; when full,
// the one heard from least recently is forgotten.
//
// A sender is tracked only once the overall bucket lets it have a reply,
// so the table takes new senders at most at the overall rate. With the
// defaults, filling it anew takes (1024 - 50) / 100 s, longer than a
// sender's bucket takes to fill (10 / 5 s): a sender that spoofed sources
// push out of the table comes back with no more than it would have had.
class RateLimiter {
 public:
  RateLimiter(double rate = 5, double burst = 10, std::size_t senders = 1024,
              double totalRate = 100, double totalBurst = 50)
      : rate_(rate),
        burst_(burst),
        capacity_(senders),
        total_{totalBurst, Clock::time_point()},
        totalRate_(totalRate),
        totalBurst_(totalBurst) {}
  // Takes one token of `sender` and one of the overall bucket; false, taking
  // neither, when either has none left.
  bool allow(const std::string& sender, Clock::time_point now);
  std::size_t size() const { return buckets_.size(); }

 private:
  struct Bucket {
    double tokens;
    Clock::time_point last;
  };
  // Adds what `rate` gave since the bucket's last look, up to `burst`.
  static void refill(Bucket& bucket, double rate, double burst,
                     Clock::time_point now);
  void forgetOldest();
  double rate_;
  double burst_;
  std::size_t capacity_;
  std::unordered_map<std::string, Bucket> buckets_;
  Bucket total_;
  bool totalSeen_ = false;  // total_.last is set
  double totalRate_;
  double totalBurst_;
};

// A reply is never larger than this many times the request it answers.
constexpr std::size_t kMaxAmplification = 3;

// Whether a reply of `replyBytes` may answer a request of `requestBytes`.
inline bool smallEnough(std::size_t replyBytes, std::size_t requestBytes) {
  return replyBytes <= kMaxAmplification * requestBytes;
}

// Whether `address` (IPv4 or IPv6 text) may be sent a unicast reply: not a
// multicast, broadcast (255.255.255.255 or `broadcast`, the interface's own),
// unspecified or unparsable address, and `port` not 0.
bool replyable(const std::string& address, unsigned port,
               const std::string& broadcast = std::string());

}  // namespace varn::sorvhost::wsd
