// The bounded caches and the reply rules.
#include "services/wsd/wsd_guard.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>

namespace varn::sorvhost::wsd {

// Remembers recent message IDs, meters replies with token buckets and judges reply addresses. In
// the duplicate cache a set answers lookups and a queue holds the arrival order, so both must
// change together. A repeat does not renew its ID's place, and with capacity 0 nothing is
// remembered. The rate limiter refills a bucket only when it is looked at, so it needs no timer.
bool DuplicateCache::seen(const std::string& messageId) {
  if (ids_.count(messageId)) return true;
  if (capacity_ == 0) return false;
  if (order_.size() >= capacity_) {
    ids_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(messageId);
  ids_.insert(messageId);
  return false;
}

void RateLimiter::forgetOldest() {
  const auto oldest = std::min_element(buckets_.begin(), buckets_.end(),
                                       [](const auto& a, const auto& b) {
                                         return a.second.last < b.second.last;
                                       });
  if (oldest != buckets_.end()) buckets_.erase(oldest);
}

void RateLimiter::refill(Bucket& bucket, double rate, double burst,
                         Clock::time_point now) {
  const std::chrono::duration<double> elapsed = now - bucket.last;
  // With rate 5 and burst 10, a bucket at 0.5 holds 1.5 after 0.2 s and stops at 10 after a long
  // pause.
  bucket.tokens =
      std::min(burst, bucket.tokens + std::max(0.0, elapsed.count()) * rate);
  bucket.last = now;
}

bool RateLimiter::allow(const std::string& sender, Clock::time_point now) {
  if (!totalSeen_) {
    total_.last = now;
    totalSeen_ = true;
  }
  refill(total_, totalRate_, totalBurst_, now);
  // Tested before the lookup, so an empty overall bucket adds no sender and evicts none. Both
  // buckets are charged only after both tests pass.
  if (total_.tokens < 1) return false;
  auto found = buckets_.find(sender);
  if (found == buckets_.end()) {
    if (capacity_ == 0) return false;
    if (buckets_.size() >= capacity_) forgetOldest();
    found = buckets_.emplace(sender, Bucket{burst_, now}).first;
  }
  Bucket& bucket = found->second;
  refill(bucket, rate_, burst_, now);
  if (bucket.tokens < 1) return false;
  bucket.tokens -= 1;
  total_.tokens -= 1;
  return true;
}

bool replyable(const std::string& address, unsigned port,
               const std::string& broadcast) {
  if (port == 0 || port > 65535) return false;
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(address, ec);
  if (ec || ip.is_unspecified() || ip.is_multicast()) return false;
  if (ip.is_v4()) {
    const auto v4 = ip.to_v4();
    if (v4 == boost::asio::ip::address_v4::broadcast()) return false;
    if (!broadcast.empty() && address == broadcast) return false;
  }
  return true;
}

}  // namespace varn::sorvhost::wsd
