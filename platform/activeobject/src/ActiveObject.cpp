// ActiveObject and the interface's destructor.
#include "ActiveObject.h"

#include <atomic>
#include <utility>

#include "activeobject/live_objects.h"

namespace varn::activeobject {
namespace {

// Each object wraps one std::mutex, which lock() and unlock() forward to, while `live` counts
// objects over the whole process; it is atomic because constructors and destructors may run on
// different threads at once.
std::atomic<int> live{0};

}  // namespace

int liveActiveObjects() { return live.load(); }

IActiveObject::~IActiveObject() = default;

ActiveObject::ActiveObject(std::string name) : name_(std::move(name)) {
  ++live;
}
ActiveObject::~ActiveObject() { --live; }

const std::string& ActiveObject::name() const { return name_; }
void ActiveObject::lock() { mutex_.lock(); }
void ActiveObject::unlock() { mutex_.unlock(); }

}  // namespace varn::activeobject
