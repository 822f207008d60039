// PavlixBackend: the in-memory Pavlix client: its status texts, its two
// flags and its page counter.
#include <limits>
#include <stdexcept>
#include <utility>

#include "fault/fault.h"
#include "util/Backends.h"

namespace com_varn::si::hadrix::util {

// Holds the page total, the texts and the flags under one mutex. The interface calls pass a fault
// point before they take the lock, while the set-up calls and pages() have none. Getters return
// copies, so a later setTexts() does not alter a string already handed out.
PavlixBackend::PavlixBackend() = default;
PavlixBackend::~PavlixBackend() = default;

std::int64_t PavlixBackend::pavlixForwardedCall(std::int64_t pages) {
  varn::fault::point("IPavlixBackend::pavlixForwardedCall");
  std::lock_guard<std::mutex> lock(mutex_);
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  // Compares against the limit less the step, because the sum itself could overflow, which is
  // undefined for signed integers. With the total at max - 2, adding 3 throws since the total
  // exceeds max - 3, while adding 2 lands exactly on max. Negative steps mirror this at min.
  if ((pages > 0 && pages_ > max - pages) ||
      (pages < 0 && pages_ < min - pages)) {
    // Thrown before the addition, so the total stays as it was.
    throw std::overflow_error("Pavlix page counter out of range");
  }
  pages_ += pages;
  return pages_;
}

std::string PavlixBackend::getFormatArgument() {
  varn::fault::point("IPavlixBackend::getFormatArgument");
  std::lock_guard<std::mutex> lock(mutex_);
  return argument_;
}

bool PavlixBackend::isFirstFlagSet() {
  varn::fault::point("IPavlixBackend::isFirstFlagSet");
  std::lock_guard<std::mutex> lock(mutex_);
  return first_;
}

std::string PavlixBackend::getFormatIfFirstFlagClear() {
  varn::fault::point("IPavlixBackend::getFormatIfFirstFlagClear");
  std::lock_guard<std::mutex> lock(mutex_);
  return formatIfClear_;
}

std::string PavlixBackend::getFormatIfFirstFlagSet() {
  varn::fault::point("IPavlixBackend::getFormatIfFirstFlagSet");
  std::lock_guard<std::mutex> lock(mutex_);
  return formatIfSet_;
}

bool PavlixBackend::isSecondFlagSet() {
  varn::fault::point("IPavlixBackend::isSecondFlagSet");
  std::lock_guard<std::mutex> lock(mutex_);
  return second_;
}

// The three texts change under one lock, but a reader fetching format and argument in two calls
// can still get one from before and one from after.
void PavlixBackend::setTexts(std::string formatIfFirstFlagClear,
                             std::string formatIfFirstFlagSet,
                             std::string argument) {
  std::lock_guard<std::mutex> lock(mutex_);
  formatIfClear_ = std::move(formatIfFirstFlagClear);
  formatIfSet_ = std::move(formatIfFirstFlagSet);
  argument_ = std::move(argument);
}

void PavlixBackend::setFlags(bool first, bool second) {
  std::lock_guard<std::mutex> lock(mutex_);
  first_ = first;
  second_ = second;
}

std::int64_t PavlixBackend::pages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pages_;
}

}  // namespace com_varn::si::hadrix::util
