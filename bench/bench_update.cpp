// update() with a listener set, as the SNMP back end calls it, on one thread
// and on 8 threads sharing the server's active object; against taking the
// same kind of lock, reading the stored listener and calling it directly.
#include <memory>
#include <stdexcept>

#include "activeobject/IObjectFactory.h"
#include "cases.h"
#include "world.h"

namespace sorv_bench {
namespace {

using varn::activeobject::IActiveObject;
using varn::activeobject::IObjectFactory;

struct UpdateSetUp {
  std::shared_ptr<sorvi::IInputChannelStatusListener> listener;
  util::InputChannelObserver* observer = nullptr;
  // The floor's lock: an active object of the same library, as the server
  // makes it.
  std::shared_ptr<IActiveObject> activeObject;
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
    return s;
  }();
  return setUp;
}

void BM_UpdateSystem(benchmark::State& state) {
  util::InputChannelObserver& observer = *updateSetUp().observer;
  int value = 0;
  AllocationMeter meter(state);
  for (auto _ : state) {
    observer.update(++value);
  }
}

void BM_UpdateFloor(benchmark::State& state) {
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
    benchmark::RegisterBenchmark("update/system", BM_UpdateSystem)
        ->Threads(threads)
        ->UseRealTime();
    benchmark::RegisterBenchmark("update/floor", BM_UpdateFloor)
        ->Threads(threads)
        ->UseRealTime();
  }
}

}  // namespace sorv_bench
