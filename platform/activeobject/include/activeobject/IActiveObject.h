// IActiveObject: a named object with one exclusive lock, shared by the
// objects that work on its behalf.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "activeobject/export.h"

namespace varn::activeobject {

class AO_API IActiveObject {
 public:
  virtual ~IActiveObject();
  virtual const std::string& name() const = 0;
  // Waits until the calling thread holds the lock exclusively. Not recursive.
  virtual void lock() = 0;
  virtual void unlock() = 0;

  // Holds the lock of an active object from construction until unlock() or
  // destruction, and keeps the object alive meanwhile. Inline: it sits on
  // the notification path of every listener.
  class scoped_lock {
   public:
    explicit scoped_lock(std::shared_ptr<IActiveObject> object)
        : object_(std::move(object)), locked_(false) {
      if (!object_) {
        throw std::invalid_argument("scoped_lock: no active object to lock");
      }
      object_->lock();
      locked_ = true;
    }
    ~scoped_lock() { unlock(); }
    scoped_lock(const scoped_lock&) = delete;
    scoped_lock& operator=(const scoped_lock&) = delete;

    // Gives the lock up early; does nothing if it is no longer held.
    void unlock() {
      if (!locked_) return;
      locked_ = false;
      object_->unlock();
    }

   private:
    std::shared_ptr<IActiveObject> object_;
    bool locked_;
  };
};

}  // namespace varn::activeobject
