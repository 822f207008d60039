// The process's object factory.
#include <memory>
#include <mutex>

#include "ActiveObject.h"
#include "activeobject/IObjectFactory.h"
#include "activeobject/live_objects.h"
#include "fault/fault.h"

namespace varn::activeobject {
namespace {

// Makes active objects through one factory shared by the process and remembers the newest in
// `last`, which createActiveObject() writes and lastActiveObject() reads under lastMutex.
std::mutex lastMutex;
std::weak_ptr<IActiveObject> last;

class ObjectFactory : public IObjectFactory {
 public:
  std::shared_ptr<IActiveObject> createActiveObject(
      const std::string& name) override {
    // Comes before anything is made, so a fault raised here leaves `last` and the live count as
    // they were.
    fault::point("IObjectFactory::createActiveObject");
    std::shared_ptr<IActiveObject> object =
        std::make_shared<ActiveObject>(name);
    std::lock_guard<std::mutex> lock(lastMutex);
    // A weak handle: remembering the object does not keep it alive.
    last = object;
    return object;
  }
};

}  // namespace

std::shared_ptr<IActiveObject> lastActiveObject() {
  std::lock_guard<std::mutex> lock(lastMutex);
  return last.lock();
}

IObjectFactory::~IObjectFactory() = default;

std::shared_ptr<IObjectFactory> IObjectFactory::GetObjectFactory() {
  fault::point("IObjectFactory::GetObjectFactory");
  // Built by the first call to get here; concurrent first calls wait for that one construction.
  static const std::shared_ptr<IObjectFactory> factory =
      std::make_shared<ObjectFactory>();
  return factory;
}

}  // namespace varn::activeobject
