// Active objects: the process's factory, the exclusive lock and scoped_lock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include "activeobject/IActiveObject.h"
#include "activeobject/IObjectFactory.h"
#include "activeobject/live_objects.h"
#include "fault/fault.h"
#include "support/blocked_thread.h"

namespace varn::activeobject {
namespace {

using ::testing::InSequence;
using ::testing::StrictMock;

// Checks the factory that hands out named active objects and the scoped_lock that holds one for a
// scope. Tests that need real blocking or real reference counts go through makeObject(), which
// asks the factory for a fresh object; the test that needs exact lock() and unlock() calls uses a
// strict mock instead. scoped_lock comes in an owning and a borrowing form, and a table of both
// drives the tests whose rules hold for either, so a new form belongs in that table. Fault
// injection and the live-object count reach beyond one test, so tests compare against a starting
// count and stop the injection they start.
std::shared_ptr<IActiveObject> makeObject(const std::string& name) {
  return IObjectFactory::GetObjectFactory()->createActiveObject(name);
}

class MockActiveObject : public IActiveObject {
 public:
  MOCK_METHOD(const std::string&, name, (), (const, override));
  MOCK_METHOD(void, lock, (), (override));
  MOCK_METHOD(void, unlock, (), (override));
};

TEST(ObjectFactoryTest, TheFactoryIsTheProcesssAndMakesNewNamedObjects) {
  auto factory = IObjectFactory::GetObjectFactory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(IObjectFactory::GetObjectFactory(), factory);
  auto first = factory->createActiveObject("SorvServer");
  auto second = factory->createActiveObject("SorvServer");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The name is a label and not a key: asking twice for "SorvServer" gives two separate objects.
  EXPECT_NE(first, second);
  EXPECT_EQ(first->name(), "SorvServer");
}

TEST(ObjectFactoryTest, LiveObjectsAreCountedUntilTheLastHandleGoes) {
  // Counts are taken relative to this value, so objects alive elsewhere in the process do not
  // disturb the test.
  const int before = liveActiveObjects();
  auto object = makeObject("SorvServer");
  auto share = object;
  auto other = makeObject("other");
  EXPECT_EQ(liveActiveObjects(), before + 2);
  // `share` still owns the first object, so the count stays at before + 2 until share.reset().
  object.reset();
  EXPECT_EQ(liveActiveObjects(), before + 2);
  share.reset();
  EXPECT_EQ(liveActiveObjects(), before + 1);
  other.reset();
  EXPECT_EQ(liveActiveObjects(), before);
}

TEST(ObjectFactoryTest, FaultPointsInGetAndCreate) {
  fault::start(1);
  EXPECT_THROW(IObjectFactory::GetObjectFactory(), fault::InjectedFault);
  EXPECT_EQ(fault::lastFailed(), "IObjectFactory::GetObjectFactory");
  // makeObject() passes the fault point in GetObjectFactory() first and the one in
  // createActiveObject() second, so 2 makes the creation fail and not the lookup.
  fault::start(2);
  EXPECT_THROW(makeObject("x"), fault::InjectedFault);
  EXPECT_EQ(fault::lastFailed(), "IObjectFactory::createActiveObject");
  EXPECT_EQ(fault::stop(), 2);
}

TEST(ScopedLockTest, ExcludesOtherThreads) {
  auto object = makeObject("SorvServer");
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  long counter = 0;  // guarded only by the active object's lock
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Half the threads borrow the handle: both forms exclude each other.
    const bool borrow = t % 2 == 1;
    // `borrow` is captured by value because it is a local of the loop body and may be gone before
    // the thread reads it; the other captures outlive the join below.
    threads.emplace_back([&, borrow] {
      for (int i = 0; i < kRounds; ++i) {
        auto lock = borrow
                        ? std::make_unique<IActiveObject::scoped_lock>(
                              object, borrow_handle)
                        : std::make_unique<IActiveObject::scoped_lock>(object);
        // A value other than 0 means another thread is between its fetch_add and fetch_sub, so two
        // locks were held at once.
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++counter;
        // Must come before the end of the loop body, where `lock` is destroyed; otherwise the next
        // holder could still see 1 and report a false overlap.
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlapped.load());
  // 4 threads of 2000 rounds give 8000; increments lost to a race on the plain long would leave it
  // lower.
  EXPECT_EQ(counter, kThreads * kRounds);
}

TEST(ScopedLockTest, ConstructionWaitsUntilTheHolderGivesUp) {
  auto object = makeObject("SorvServer");
  std::atomic<bool> acquired{false};
  std::atomic<long> waiterId{0};
  // Held through a unique_ptr so that the test can destroy it at a chosen point after unlock().
  auto holder = std::make_unique<IActiveObject::scoped_lock>(object);
  std::thread waiter([&] {
    // Published before the lock is tried, since a blocked thread could no longer do it.
    waiterId = sorvtest::threadId();
    IActiveObject::scoped_lock lock(object);
    acquired = true;
  });
  // Looked at once the waiter waits (or has taken the lock, wrongly).
  sorvtest::waitUntilBlocked(waiterId);
  EXPECT_FALSE(acquired.load()) << "the lock was taken while held";
  // Has to precede join(): the waiter cannot finish while this lock is held.
  holder->unlock();
  waiter.join();
  EXPECT_TRUE(acquired.load());
  holder.reset();  // destroying after unlock() gives nothing up twice
  // Returns only if the waiter's lock was given up when its thread ended.
  IActiveObject::scoped_lock again(object);
}

// Makes a scoped lock of one form or the other.
using LockMaker = std::unique_ptr<IActiveObject::scoped_lock> (*)(
    const std::shared_ptr<IActiveObject>&);

struct LockForm {
  const char* name;
  LockMaker make;
  // The shares of the object that the lock itself holds.
  long shares;
};

const LockForm kForms[] = {
    {"owning",
     [](const std::shared_ptr<IActiveObject>& object) {
       // The lambdas capture nothing, which is what lets them convert to the plain function
       // pointer LockMaker.
       return std::make_unique<IActiveObject::scoped_lock>(object);
     },
     1},
    {"borrowing",
     [](const std::shared_ptr<IActiveObject>& object) {
       return std::make_unique<IActiveObject::scoped_lock>(object,
                                                           borrow_handle);
     },
     0},
};

// The borrowing form takes only a handle that outlives the statement; the
// owning form takes any.
static_assert(
    std::is_constructible_v<IActiveObject::scoped_lock,
                            std::shared_ptr<IActiveObject>&, borrow_handle_t>);
static_assert(std::is_constructible_v<IActiveObject::scoped_lock,
                                      const std::shared_ptr<IActiveObject>&,
                                      borrow_handle_t>);
// A type without a reference stands for an rvalue here, so a temporary or moved handle with the
// borrowing tag must not compile.
static_assert(
    !std::is_constructible_v<IActiveObject::scoped_lock,
                             std::shared_ptr<IActiveObject>, borrow_handle_t>);
static_assert(std::is_constructible_v<IActiveObject::scoped_lock,
                                      std::shared_ptr<IActiveObject>>);

TEST(ScopedLockTest, UnlockGivesUpOnceAndDestructionOnlyIfStillHeld) {
  for (const LockForm& form : kForms) {
    SCOPED_TRACE(form.name);
    {
      // StrictMock fails on calls that were not expected, and each EXPECT_CALL allows exactly one,
      // so a second unlock() reaching the object fails the test.
      auto object = std::make_shared<StrictMock<MockActiveObject>>();
      InSequence order;
      EXPECT_CALL(*object, lock());
      EXPECT_CALL(*object, unlock());
      auto lock = form.make(object);
      lock->unlock();
      lock->unlock();
    }
    {
      auto object = std::make_shared<StrictMock<MockActiveObject>>();
      InSequence order;
      EXPECT_CALL(*object, lock());
      EXPECT_CALL(*object, unlock());
      // No unlock() is called here, so the one expected must come from the destructor; `lock` is
      // declared last and so goes before the mock is verified.
      auto lock = form.make(object);
    }
  }
}

TEST(ScopedLockTest, TheOwningFormSharesTheObjectAndTheBorrowingFormDoesNot) {
  for (const LockForm& form : kForms) {
    SCOPED_TRACE(form.name);
    const std::shared_ptr<IActiveObject> object = makeObject("SorvServer");
    auto lock = form.make(object);
    // The test's own handle counts 1, so the owning form gives 2 and the borrowing form 1.
    EXPECT_EQ(object.use_count(), 1 + form.shares);
    lock.reset();
    EXPECT_EQ(object.use_count(), 1);
  }
}

TEST(ScopedLockTest, KeepsTheObjectAliveWhileItExists) {
  auto object = makeObject("SorvServer");
  std::weak_ptr<IActiveObject> watch = object;
  {
    IActiveObject::scoped_lock lock(std::move(object));
    EXPECT_FALSE(watch.expired());
  }
  // Also shows that the lock took the handle over: had it only copied it, `object` would still
  // keep the object alive.
  EXPECT_TRUE(watch.expired());
}

TEST(ScopedLockTest, AnEmptyHandleIsRefused) {
  for (const LockForm& form : kForms) {
    SCOPED_TRACE(form.name);
    // Inside make() the temporary is a named const reference, so even the borrowing form compiles
    // and the refusal is seen at run time.
    EXPECT_THROW(form.make(std::shared_ptr<IActiveObject>()),
                 std::invalid_argument);
  }
}

}  // namespace
}  // namespace varn::activeobject
