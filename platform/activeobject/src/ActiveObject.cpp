// ActiveObject and the interface's destructor.
#include "ActiveObject.h"

#include <utility>

namespace varn::activeobject {

IActiveObject::~IActiveObject() = default;

ActiveObject::ActiveObject(std::string name) : name_(std::move(name)) {}
ActiveObject::~ActiveObject() = default;

const std::string& ActiveObject::name() const { return name_; }
void ActiveObject::lock() { mutex_.lock(); }
void ActiveObject::unlock() { mutex_.unlock(); }

}  // namespace varn::activeobject
