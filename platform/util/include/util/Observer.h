// Observers of the utility library: an observed object keeps plain pointers
// to its observers and calls update() on them.
#pragma once

#include "util/export.h"

namespace com_varn::si::hadrix::util {

class HADRIXUTIL_API GenericObserver {
 public:
  GenericObserver();
  GenericObserver(const GenericObserver&) = default;
  GenericObserver& operator=(const GenericObserver&) = default;

 protected:
  virtual ~GenericObserver();
};

// Observes notifications of `Handler`, each carrying a `Value`.
template <class Handler, class Value>
class Observer : public GenericObserver {
 public:
  Observer() = default;
  virtual void update(Value value) = 0;

 protected:
  ~Observer() override = default;
};

// The handler of input-channel notifications; its value is the new status.
struct InputChannelNotificationHandler {};

using InputChannelObserver = Observer<InputChannelNotificationHandler, int>;

}  // namespace com_varn::si::hadrix::util
