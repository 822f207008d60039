// IActiveObject::scoped_lock: holds an active object's lock for a scope.
#include <stdexcept>
#include <utility>

#include "activeobject/IActiveObject.h"

namespace varn::activeobject {

// The constructor refuses an empty handle before it touches the lock and sets locked_ only once
// lock() has returned; unlock() clears that flag first, so a later call, the destructor's
// included, does nothing.
IActiveObject::scoped_lock::scoped_lock(std::shared_ptr<IActiveObject> object)
    : object_(std::move(object)), locked_(false) {
  if (!object_) {
    throw std::invalid_argument("scoped_lock: no active object to lock");
  }
  object_->lock();
  locked_ = true;
}

IActiveObject::scoped_lock::~scoped_lock() { unlock(); }

void IActiveObject::scoped_lock::unlock() {
  if (!locked_) return;
  locked_ = false;
  object_->unlock();
}

}  // namespace varn::activeobject
