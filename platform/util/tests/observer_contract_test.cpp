// The SNMP back end's observer contract: once removeObserver() has returned,
// no update() of that observer runs on another thread and none starts;
// removal from inside the observer's own update() does not wait; the back
// end holds no lock of its own while it calls update().
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/blocked_thread.h"
#include "util/Backends.h"

namespace com_varn::si::hadrix::util {
namespace {

// Counts its updates and keeps the last value.
class CountingObserver : public InputChannelObserver {
 public:
  ~CountingObserver() override = default;
  void update(int value) override {
    last = value;
    ++updates;
  }
  std::atomic<int> updates{0};
  std::atomic<int> last{0};
};

// A one-shot gate that threads wait at until it opens.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// An observer whose update() stops at a gate.
class BlockingObserver : public InputChannelObserver {
 public:
  ~BlockingObserver() override = default;
  void update(int) override {
    entered.open();
    release.wait();
    finished = true;
  }
  Gate entered;
  Gate release;
  std::atomic<bool> finished{false};
};

TEST(ObserverContractTest, NotifyPassesTheValueUnchanged) {
  SnmpBackend backend;
  CountingObserver observer;
  backend.addObserver(&observer);
  for (const int value : {0, -1, 1, INT_MIN, INT_MAX}) {
    backend.notify(value);
    EXPECT_EQ(observer.last.load(), value);
  }
  EXPECT_EQ(observer.updates.load(), 5);
  backend.removeObserver(&observer);
}

TEST(ObserverContractTest, AddingTwiceIsAddingOnce) {
  SnmpBackend backend;
  CountingObserver observer;
  backend.addObserver(&observer);
  backend.addObserver(&observer);
  EXPECT_EQ(backend.observerCount(), 1u);
  backend.notify(7);
  EXPECT_EQ(observer.updates.load(), 1);
  backend.removeObserver(&observer);
  EXPECT_EQ(backend.observerCount(), 0u);
  backend.notify(8);
  EXPECT_EQ(observer.updates.load(), 1);
  // Removing one that is not there does nothing.
  backend.removeObserver(&observer);
}

TEST(ObserverContractTest, RemovalWaitsForAnUpdateRunningOnAnotherThread) {
  SnmpBackend backend;
  BlockingObserver observer;
  backend.addObserver(&observer);
  std::thread notifier([&] { backend.notify(1); });
  observer.entered.wait();

  std::atomic<bool> returned{false};
  std::atomic<long> removerId{0};
  bool finishedWhenReturned = false;
  std::thread remover([&] {
    removerId = sorvtest::threadId();
    backend.removeObserver(&observer);
    finishedWhenReturned = observer.finished.load();
    returned = true;
  });
  // Looked at once the remover waits (or has returned, wrongly).
  sorvtest::waitUntilBlocked(removerId);
  EXPECT_FALSE(returned.load()) << "removal did not wait for the update";
  observer.release.open();
  remover.join();
  notifier.join();
  EXPECT_TRUE(finishedWhenReturned);
}

TEST(ObserverContractTest, TheBackEndHoldsNoLockWhileUpdateRuns) {
  SnmpBackend backend;
  BlockingObserver observer;
  backend.addObserver(&observer);
  std::thread notifier([&] { backend.notify(1); });
  observer.entered.wait();
  // Each of these takes the back end's mutex; none may wait for update().
  CountingObserver other;
  backend.addObserver(&other);
  backend.forwardedCall1("sysName", "printer");
  EXPECT_EQ(backend.forwardedCall2("sysName"), "printer");
  EXPECT_EQ(backend.observerCount(), 2u);
  backend.removeObserver(&other);
  observer.release.open();
  notifier.join();
  backend.removeObserver(&observer);
}

// Removes itself from inside its update().
class SelfRemovingObserver : public InputChannelObserver {
 public:
  explicit SelfRemovingObserver(SnmpBackend& backend) : backend_(backend) {}
  ~SelfRemovingObserver() override = default;
  void update(int) override {
    ++updates;
    backend_.removeObserver(this);
  }
  int updates = 0;

 private:
  SnmpBackend& backend_;
};

TEST(ObserverContractTest, RemovalFromInsideItsOwnUpdateDoesNotWait) {
  SnmpBackend backend;
  SelfRemovingObserver observer(backend);
  backend.addObserver(&observer);
  backend.notify(1);  // would never return if the removal waited
  EXPECT_EQ(observer.updates, 1);
  EXPECT_EQ(backend.observerCount(), 0u);
  backend.notify(2);
  EXPECT_EQ(observer.updates, 1);
}

// Removes another observer from inside its update().
class RemovingObserver : public InputChannelObserver {
 public:
  RemovingObserver(SnmpBackend& backend, InputChannelObserver* victim)
      : backend_(backend), victim_(victim) {}
  ~RemovingObserver() override = default;
  void update(int) override { backend_.removeObserver(victim_); }

 private:
  SnmpBackend& backend_;
  InputChannelObserver* victim_;
};

TEST(ObserverContractTest, AnObserverRemovedDuringANotificationIsNotCalled) {
  SnmpBackend backend;
  CountingObserver victim;
  RemovingObserver remover(backend, &victim);
  backend.addObserver(&remover);
  backend.addObserver(&victim);
  backend.notify(1);
  EXPECT_EQ(victim.updates.load(), 0);
  backend.removeObserver(&remover);
}

class ThrowingObserver : public InputChannelObserver {
 public:
  ~ThrowingObserver() override = default;
  void update(int) override { throw std::runtime_error("listener failed"); }
};

TEST(ObserverContractTest, AnUpdateThatRaisesLeavesNoRunningMarkBehind) {
  SnmpBackend backend;
  ThrowingObserver observer;
  backend.addObserver(&observer);
  EXPECT_THROW(backend.notify(1), std::runtime_error);
  // Removal on another thread must not wait for the failed update.
  std::thread remover([&] { backend.removeObserver(&observer); });
  remover.join();
  EXPECT_EQ(backend.observerCount(), 0u);
}

// Tells whether an update of it was running, or started, after its removal.
class StressObserver : public InputChannelObserver {
 public:
  ~StressObserver() override = default;
  void update(int) override {
    ++running;
    if (removed.load()) late = true;
    ++updates;
    std::this_thread::yield();  // a wider window for a removal to overlap
    if (removed.load()) late = true;
    --running;
  }
  std::atomic<int> running{0};
  std::atomic<bool> removed{false};
  std::atomic<bool> late{false};
  std::atomic<int> updates{0};
};

// Threads notify while others add and remove observers. Right after its
// removeObserver() returns, an observer is flagged removed and must have no
// update running; the observers live on to the end, so an update that
// starts later is seen too.
TEST(ObserverContractTest, StressNoUpdateAfterRemovalReturned) {
  SnmpBackend backend;
  CountingObserver resident;
  backend.addObserver(&resident);

  constexpr int kNotifiers = 3;
  constexpr int kChurners = 3;
  constexpr int kRounds = 1500;
  std::atomic<bool> done{false};
  std::atomic<int> overlapping{0};
  std::vector<std::vector<std::unique_ptr<StressObserver>>> churned(kChurners);

  std::vector<std::thread> notifiers;
  for (int n = 0; n < kNotifiers; ++n) {
    notifiers.emplace_back([&, n] {
      int value = n;
      while (!done.load()) backend.notify(value += kNotifiers);
    });
  }
  std::vector<std::thread> churners;
  for (int c = 0; c < kChurners; ++c) {
    churners.emplace_back([&, c] {
      for (int i = 0; i < kRounds; ++i) {
        churned[c].push_back(std::make_unique<StressObserver>());
        StressObserver* observer = churned[c].back().get();
        backend.addObserver(observer);
        if ((i + c) % 3 == 0) std::this_thread::yield();
        backend.removeObserver(observer);
        observer->removed = true;
        if (observer->running.load() != 0) ++overlapping;
      }
    });
  }
  for (auto& churner : churners) churner.join();
  done = true;
  for (auto& notifier : notifiers) notifier.join();

  EXPECT_EQ(overlapping.load(), 0) << "updates still running after removal";
  int late = 0;
  int delivered = 0;
  for (const auto& observers : churned) {
    for (const auto& observer : observers) {
      late += observer->late.load() ? 1 : 0;
      delivered += observer->updates.load();
    }
  }
  EXPECT_EQ(late, 0) << "observers updated after their removal";
  EXPECT_EQ(backend.observerCount(), 1u);
  const int before = resident.updates.load();
  backend.notify(0);
  EXPECT_EQ(resident.updates.load(), before + 1);
  backend.removeObserver(&resident);
  RecordProperty("updates to churned observers", delivered);
}

}  // namespace
}  // namespace com_varn::si::hadrix::util
