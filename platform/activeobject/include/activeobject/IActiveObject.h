// IActiveObject: a named object with one exclusive lock, shared by the
// objects that work on its behalf.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "activeobject/export.h"

namespace varn::activeobject {

// The tag of scoped_lock's form that borrows the caller's handle.
struct borrow_handle_t {
  explicit borrow_handle_t() = default;
};
inline constexpr borrow_handle_t borrow_handle{};

class AO_API IActiveObject {
 public:
  virtual ~IActiveObject();
  virtual const std::string& name() const = 0;
  // Waits until the calling thread holds the lock exclusively. Not recursive.
  virtual void lock() = 0;
  virtual void unlock() = 0;

  // Holds the lock of an active object from construction until unlock() or
  // destruction. Inline: it sits on the notification path of every listener.
  //
  // Two forms. Given a handle by value, the lock keeps its own share of the
  // object, so the object lives while the lock exists whatever the caller
  // does. Given `borrow_handle` and the caller's handle, it keeps no share:
  // that saves two reference-count updates, and the caller must keep the
  // object alive until the lock is destroyed (a member handle that outlives
  // a lock on the stack of one of its object's operations does); a
  // temporary handle, which would go at the end of the statement, is
  // refused at compile time. Either
  // form gives the lock up before it lets go of anything it holds. Raises
  // std::invalid_argument for an empty handle; thread-compatible: one lock
  // belongs to one thread.
  class scoped_lock {
   public:
    explicit scoped_lock(std::shared_ptr<IActiveObject> object)
        : owned_(std::move(object)), object_(owned_.get()) {
      lockObject();
    }
    scoped_lock(const std::shared_ptr<IActiveObject>& object,
                borrow_handle_t /*borrow*/)
        : object_(object.get()) {
      lockObject();
    }
    scoped_lock(std::shared_ptr<IActiveObject>&& object,
                borrow_handle_t borrow) = delete;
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
    void lockObject() {
      if (object_ == nullptr) {
        throw std::invalid_argument("scoped_lock: no active object to lock");
      }
      object_->lock();
      locked_ = true;
    }

    // Empty in the borrowing form.
    std::shared_ptr<IActiveObject> owned_;
    IActiveObject* object_;
    bool locked_ = false;
  };
};

}  // namespace varn::activeobject
