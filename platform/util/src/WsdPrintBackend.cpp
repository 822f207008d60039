// WsdPrintBackend: the in-memory WSD-Print service: discovery on or off,
// the device metadata and its publishing interval.
#include <iterator>

#include "fault/fault.h"
#include "util/Backends.h"

namespace com_varn::si::hadrix::util {

// The operations of the interface each pass a fault point named after them before they take
// mutex_, so a fault raised there leaves the state untouched; interval() passes none. That one
// mutex guards the flag, the map and the interval, and results go out by value, so a caller's copy
// doesn't change with later writes. The key listings walk the same sorted map, so an index or a
// prefix range agrees with the full list only while no write comes between the calls.
WsdPrintBackend::WsdPrintBackend() = default;
WsdPrintBackend::~WsdPrintBackend() = default;

void WsdPrintBackend::wsdForwardedCall1(bool enabled) {
  varn::fault::point("IWsdPrintBackend::wsdForwardedCall1");
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_ = enabled;
}

bool WsdPrintBackend::wsdForwardedCall2() {
  varn::fault::point("IWsdPrintBackend::wsdForwardedCall2");
  std::lock_guard<std::mutex> lock(mutex_);
  return enabled_;
}

std::string WsdPrintBackend::wsdForwardedCall3(const std::string& key) {
  varn::fault::point("IWsdPrintBackend::wsdForwardedCall3");
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = metadata_.find(key);
  // A missing key and a key stored with an empty value give the same answer. Using find() keeps a
  // read from adding the key.
  return found == metadata_.end() ? std::string() : found->second;
}

std::string WsdPrintBackend::wsdForwardedCall4(const std::string& key,
                                               const std::string& value) {
  varn::fault::point("IWsdPrintBackend::wsdForwardedCall4");
  std::lock_guard<std::mutex> lock(mutex_);
  // A new key gets an empty entry here, so storing "X1" under a new "model" returns "" and storing
  // "X2" next returns "X1".
  std::string& stored = metadata_[key];
  std::string previous = std::move(stored);
  stored = value;
  return previous;
}

std::int32_t WsdPrintBackend::wsdForwardedCall8(std::int32_t seconds) {
  varn::fault::point("IWsdPrintBackend::wsdForwardedCall8");
  std::lock_guard<std::mutex> lock(mutex_);
  const std::int32_t previous = interval_;
  interval_ = seconds;
  return previous;
}

std::int32_t WsdPrintBackend::interval() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return interval_;
}

std::vector<std::string> WsdPrintBackend::wsdForwardedCall5() {
  varn::fault::point("IWsdPrintBackend::wsdForwardedCall5");
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> keys;
  keys.reserve(metadata_.size());
  for (const auto& entry : metadata_) keys.push_back(entry.first);
  return keys;
}

std::string WsdPrintBackend::wsdForwardedCall6(std::int32_t index) {
  varn::fault::point("IWsdPrintBackend::wsdForwardedCall6");
  std::lock_guard<std::mutex> lock(mutex_);
  // With three keys, 0 to 2 name a key, while 3 and -1 answer an empty string.
  if (index < 0 || static_cast<std::size_t>(index) >= metadata_.size()) {
    return std::string();
  }
  auto it = metadata_.begin();
  std::advance(it, index);
  return it->first;
}

std::vector<std::string> WsdPrintBackend::wsdForwardedCall7(
    const std::string& prefix, std::size_t max) {
  varn::fault::point("IWsdPrintBackend::wsdForwardedCall7");
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> keys;
  // Keys sharing a prefix are adjacent in sorted order, so the walk can stop at the first
  // mismatch. An empty prefix matches every key.
  for (auto it = metadata_.lower_bound(prefix);
       it != metadata_.end() && keys.size() < max &&
       it->first.compare(0, prefix.size(), prefix) == 0;
       ++it) {
    keys.push_back(it->first);
  }
  return keys;
}

}  // namespace com_varn::si::hadrix::util
