// SnmpBackend: the in-memory SNMP agent and its observers.
//
// notify() holds no lock while it calls update(): it marks the observer as
// running on this thread under the mutex, calls it unlocked, and unmarks it.
// removeObserver() erases the observer and then waits until no other thread
// has it marked; a mark of its own thread (removal from inside update) does
// not hold it up.
#include <algorithm>
#include <limits>

#include "fault/fault.h"
#include "util/Backends.h"

namespace com_varn::si::hadrix::util {

SnmpBackend::SnmpBackend() = default;
SnmpBackend::~SnmpBackend() = default;

void SnmpBackend::addObserver(InputChannelObserver* observer) {
  varn::fault::point("ISnmpBackend::addObserver");
  std::lock_guard<std::mutex> lock(mutex_);
  if (slots_.count(observer) != 0) return;
  observers_.push_back(observer);
  try {
    slots_.emplace(observer, observers_.size() - 1);
  } catch (...) {
    observers_.pop_back();
    throw;
  }
}

// No fault point: removal is called from destructors, which must not raise.
void SnmpBackend::removeObserver(InputChannelObserver* observer) {
  const auto self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mutex_);
  const auto found = slots_.find(observer);
  if (found != slots_.end()) {
    observers_[found->second] = nullptr;
    slots_.erase(found);
    ++emptySlots_;
    if (emptySlots_ * 2 > observers_.size()) {
      // Squeezing out keeps the order; it moves each observer once, so it
      // costs O(1) for each removal that made a slot empty.
      std::size_t next = 0;
      for (InputChannelObserver* kept : observers_) {
        if (kept == nullptr) continue;
        observers_[next] = kept;
        slots_[kept] = next;
        ++next;
      }
      observers_.resize(next);
      emptySlots_ = 0;
    }
  }
  idle_.wait(lock, [&] {
    return std::none_of(running_.begin(), running_.end(), [&](const auto& r) {
      return r.first == observer && r.second != self;
    });
  });
}

void SnmpBackend::notify(int value) {
  const auto self = std::this_thread::get_id();
  std::vector<InputChannelObserver*> snapshot;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot = observers_;
  }
  for (InputChannelObserver* observer : snapshot) {
    if (observer == nullptr) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (slots_.count(observer) == 0) continue;  // removed since the snapshot
      running_.emplace_back(observer, self);
    }
    // Unmarks the observer however update() ends.
    struct Unmark {
      SnmpBackend& backend;
      InputChannelObserver* observer;
      std::thread::id thread;
      ~Unmark() {
        {
          std::lock_guard<std::mutex> lock(backend.mutex_);
          auto& running = backend.running_;
          running.erase(std::find(running.begin(), running.end(),
                                  std::make_pair(observer, thread)));
        }
        backend.idle_.notify_all();
      }
    } unmark{*this, observer, self};
    observer->update(value);
  }
}

// A store's key for `name` and a share of the store, counted as in use
// until the object goes; no store, or not one of its names: empty.
class SnmpBackend::StoreUse {
 public:
  StoreUse(SnmpBackend& backend, const std::string* name) : backend_(backend) {
    if (!backend.store_) return;
    if (name) {
      const auto found = backend.store_->keys.find(*name);
      if (found == backend.store_->keys.end()) return;
      key_ = found->second;
    }
    store_ = backend.store_;
    ++backend.storeCalls_;
  }
  ~StoreUse() {
    if (!store_) return;
    {
      std::lock_guard<std::mutex> lock(backend_.mutex_);
      --backend_.storeCalls_;
    }
    backend_.idle_.notify_all();
  }
  StoreUse(const StoreUse&) = delete;
  StoreUse& operator=(const StoreUse&) = delete;
  const SnmpVariableStore* store() const { return store_.get(); }
  const std::string& key() const { return key_; }

 private:
  SnmpBackend& backend_;
  std::shared_ptr<const SnmpVariableStore> store_;
  std::string key_;
};

void SnmpBackend::forwardedCall1(const std::string& name,
                                 const std::string& value) {
  varn::fault::point("ISnmpBackend::forwardedCall1");
  std::unique_lock<std::mutex> lock(mutex_);
  StoreUse use(*this, &name);
  if (!use.store()) {
    variables_[name] = value;
    return;
  }
  lock.unlock();
  use.store()->write(use.key(), value);
}

std::string SnmpBackend::forwardedCall2(const std::string& name) {
  varn::fault::point("ISnmpBackend::forwardedCall2");
  std::unique_lock<std::mutex> lock(mutex_);
  StoreUse use(*this, &name);
  if (!use.store()) {
    const auto found = variables_.find(name);
    return found == variables_.end() ? std::string() : found->second;
  }
  lock.unlock();
  return use.store()->read(use.key());
}

void SnmpBackend::setVariableStore(
    std::shared_ptr<const SnmpVariableStore> store) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (store) {
    // The store is the one copy of its variables from now on.
    for (const auto& entry : store->keys) variables_.erase(entry.first);
  }
  store_ = std::move(store);
  idle_.wait(lock, [&] { return storeCalls_ == 0; });
}

bool SnmpBackend::forwardedCall3(std::int32_t port) {
  varn::fault::point("ISnmpBackend::forwardedCall3");
  if (port < 1 || port > std::numeric_limits<std::uint16_t>::max()) {
    return false;
  }
  std::function<bool(std::int32_t)> handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler = portHandler_;
  }
  if (handler && !handler(port)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  port_ = port;
  return true;
}

void SnmpBackend::setPort(std::int32_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  port_ = port;
}

void SnmpBackend::setPortHandler(std::function<bool(std::int32_t)> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  portHandler_ = std::move(handler);
}

std::vector<std::string> SnmpBackend::forwardedCall4() {
  varn::fault::point("ISnmpBackend::forwardedCall4");
  std::unique_lock<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  names.reserve(variables_.size());
  for (const auto& entry : variables_) names.push_back(entry.first);
  StoreUse use(*this, nullptr);
  if (!use.store()) return names;
  lock.unlock();
  for (const auto& [name, key] : use.store()->keys) {
    if (!use.store()->read(key).empty()) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::shared_ptr<ISnmpAlertEntry>> SnmpBackend::getAlertEntries() {
  varn::fault::point("ISnmpBackend::getAlertEntries");
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

std::int32_t SnmpBackend::getNumberOfChannelOnLine() {
  varn::fault::point("ISnmpBackend::getNumberOfChannelOnLine");
  std::lock_guard<std::mutex> lock(mutex_);
  return channels_;
}

void SnmpBackend::setAlertEntries(const std::vector<AlertEntryData>& entries) {
  std::vector<std::shared_ptr<ISnmpAlertEntry>> made;
  made.reserve(entries.size());
  for (const auto& data : entries) {
    made.push_back(std::make_shared<SnmpAlertEntry>(data));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.swap(made);
  entriesGeneration_.fetch_add(1, std::memory_order_release);
}

std::uint64_t SnmpBackend::alertEntriesGeneration() const {
  return entriesGeneration_.load(std::memory_order_acquire);
}

void SnmpBackend::setNumberOfChannelOnLine(std::int32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  channels_ = count;
}

std::int32_t SnmpBackend::port() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return port_;
}

std::size_t SnmpBackend::observerCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slots_.size();
}

}  // namespace com_varn::si::hadrix::util
