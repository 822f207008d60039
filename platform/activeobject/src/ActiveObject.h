// ActiveObject: the library's active object, a name and a mutex.
#pragma once

#include <mutex>
#include <string>

#include "activeobject/IActiveObject.h"

namespace varn::activeobject {

class ActiveObject : public IActiveObject {
 public:
  explicit ActiveObject(std::string name);
  ~ActiveObject() override;
  const std::string& name() const override;
  void lock() override;
  void unlock() override;

 private:
  const std::string name_;
  std::mutex mutex_;
};

}  // namespace varn::activeobject
