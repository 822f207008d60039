// The process's object factory.
#include <memory>

#include "ActiveObject.h"
#include "activeobject/IObjectFactory.h"
#include "fault/fault.h"

namespace varn::activeobject {
namespace {

class ObjectFactory : public IObjectFactory {
 public:
  std::shared_ptr<IActiveObject> createActiveObject(
      const std::string& name) override {
    fault::point("IObjectFactory::createActiveObject");
    return std::make_shared<ActiveObject>(name);
  }
};

}  // namespace

IObjectFactory::~IObjectFactory() = default;

std::shared_ptr<IObjectFactory> IObjectFactory::GetObjectFactory() {
  fault::point("IObjectFactory::GetObjectFactory");
  static const std::shared_ptr<IObjectFactory> factory =
      std::make_shared<ObjectFactory>();
  return factory;
}

}  // namespace varn::activeobject
