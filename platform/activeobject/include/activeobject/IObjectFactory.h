// IObjectFactory: creates the process's active objects.
#pragma once

#include <memory>
#include <string>

#include "activeobject/IActiveObject.h"
#include "activeobject/export.h"

namespace varn::activeobject {

class AO_API IObjectFactory {
 public:
  virtual ~IObjectFactory();
  // A new active object under the given name.
  virtual std::shared_ptr<IActiveObject> createActiveObject(
      const std::string& name) = 0;

  // The process's factory.
  static std::shared_ptr<IObjectFactory> GetObjectFactory();
};

}  // namespace varn::activeobject
