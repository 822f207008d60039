// update() with a listener set, as the SNMP back end calls it, on one thread
// and on 8 threads sharing the server's active object. The floor is the
// work the design prescribes, done directly: take the lock through the
// platform call, copy the listener's shared handle, unlock, call the copy.
// The plain floor takes the lock through a copy of the active-object handle,
// as the plain steps do. The bare floor calls a raw listener pointer, which
// no correct update can do. A replica of the update that copies the
// active-object handle into an owning scoped lock shows what the borrowing lock
// saves.
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "activeobject/IObjectFactory.h"
#include "cases.h"
#include "trace/trace.h"
#include "world.h"

namespace sorv_bench {
namespace {

using varn::activeobject::IActiveObject;
using varn::activeobject::IObjectFactory;

// The system's update() line for line, but with the owning scoped lock,
// which copies the active-object handle: the form before the borrowing one.
class OwningLockUpdate : public util::InputChannelObserver {
 public:
  OwningLockUpdate(std::shared_ptr<IActiveObject> activeObject,
                   std::shared_ptr<sorvi::IInputChannelStatusListener> listener)
      : activeObject_(std::move(activeObject)),
        listener_(std::move(listener)) {}
  ~OwningLockUpdate() override = default;

  void update(int value) override {
    // The system's entry trace, as its macro expands.
    if (trace_enabled(3)) {
      zeb_trc_log("sorv_snmp_settings.cpp", __LINE__,
                  "varn::hadrix::sorv::SnmpSettings::update", "SORV",
                  std::string());
    }
    std::shared_ptr<sorvi::IInputChannelStatusListener> listener;
    {
      IActiveObject::scoped_lock lock(activeObject_);
      if (!listener_) return;
      listener = listener_;
      lock.unlock();
    }
    listener->notifyInputChannelStatus(value);
  }

 private:
  const std::shared_ptr<IActiveObject> activeObject_;
  std::shared_ptr<sorvi::IInputChannelStatusListener> listener_;
};

struct UpdateSetUp {
  std::shared_ptr<sorvi::IInputChannelStatusListener> listener;
  util::InputChannelObserver* observer = nullptr;
  // The floors' lock: an active object of the same library, as the server
  // makes it.
  std::shared_ptr<IActiveObject> activeObject;
  std::unique_ptr<OwningLockUpdate> owning;
};

const UpdateSetUp& updateSetUp() {
  static const UpdateSetUp setUp = [] {
    UpdateSetUp s;
    World& w = world();
    s.listener = w.listener;
    s.observer = w.snmp->observer();
    if (s.observer == nullptr) {
      throw std::logic_error("the SNMP settings server added no observer");
    }
    s.activeObject =
        IObjectFactory::GetObjectFactory()->createActiveObject("SorvServer");
    s.owning = std::make_unique<OwningLockUpdate>(
        IObjectFactory::GetObjectFactory()->createActiveObject("SorvServer"),
        w.listener);
    return s;
  }();
  return setUp;
}

void callUpdate(benchmark::State& state, util::InputChannelObserver& observer) {
  int value = 0;
  AllocationMeter meter(state);
  for (auto _ : state) {
    observer.update(++value);
  }
}

void BM_UpdateSystem(benchmark::State& state) {
  callUpdate(state, *updateSetUp().observer);
}

void BM_UpdateOwningLock(benchmark::State& state) {
  callUpdate(state, *updateSetUp().owning);
}

void BM_UpdateFloor(benchmark::State& state) {
  const UpdateSetUp& setUp = updateSetUp();
  IActiveObject& activeObject = *setUp.activeObject;
  int value = 0;
  AllocationMeter meter(state);
  for (auto _ : state) {
    activeObject.lock();
    std::shared_ptr<sorvi::IInputChannelStatusListener> listener =
        setUp.listener;
    activeObject.unlock();
    listener->notifyInputChannelStatus(++value);
  }
}

// The plain steps: the floor, with the lock taken through a copy of the
// active-object handle, as the owning scoped lock does.
void BM_UpdatePlain(benchmark::State& state) {
  const UpdateSetUp& setUp = updateSetUp();
  int value = 0;
  AllocationMeter meter(state);
  for (auto _ : state) {
    std::shared_ptr<sorvi::IInputChannelStatusListener> listener;
    {
      const std::shared_ptr<IActiveObject> held = setUp.activeObject;
      held->lock();
      listener = setUp.listener;
      held->unlock();
    }
    listener->notifyInputChannelStatus(++value);
  }
}

void BM_UpdateBare(benchmark::State& state) {
  const UpdateSetUp& setUp = updateSetUp();
  IActiveObject& activeObject = *setUp.activeObject;
  int value = 0;
  AllocationMeter meter(state);
  for (auto _ : state) {
    activeObject.lock();
    sorvi::IInputChannelStatusListener* listener = setUp.listener.get();
    activeObject.unlock();
    listener->notifyInputChannelStatus(++value);
  }
}

}  // namespace

void registerUpdateCases() {
  for (const int threads : {1, 8}) {
    for (const auto& [name, function] :
         {std::make_pair("update/system", BM_UpdateSystem),
          std::make_pair("update/floor", BM_UpdateFloor),
          std::make_pair("update/plain", BM_UpdatePlain),
          std::make_pair("update/bare", BM_UpdateBare),
          std::make_pair("update/owning", BM_UpdateOwningLock)}) {
      benchmark::RegisterBenchmark(name, function)
          ->Threads(threads)
          ->UseRealTime();
    }
  }
}

}  // namespace sorv_bench
