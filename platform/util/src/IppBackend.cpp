// IppBackend: the in-memory IPP service, integer attributes by name.
#include "fault/fault.h"
#include "util/Backends.h"

namespace com_varn::si::hadrix::util {

// Swaps a named integer for a new one under the mutex and returns the old one.
IppBackend::IppBackend() = default;
IppBackend::~IppBackend() = default;

std::int32_t IppBackend::ippForwardedCall(const std::string& attribute,
                                          std::int32_t value) {
  varn::fault::point("IIppBackend::ippForwardedCall");
  std::lock_guard<std::mutex> lock(mutex_);
  // An unknown name is inserted as 0, so setting 5 and then 7 on a new attribute returns 0, then
  // 5.
  std::int32_t& stored = attributes_[attribute];
  const std::int32_t previous = stored;
  stored = value;
  return previous;
}

std::map<std::string, std::int32_t> IppBackend::attributes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return attributes_;
}

}  // namespace com_varn::si::hadrix::util
