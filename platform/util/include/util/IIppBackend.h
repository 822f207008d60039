// IIppBackend: the printer's IPP service.
#pragma once

#include <cstdint>
#include <string>

#include "util/export.h"

namespace com_varn::si::hadrix::util {

// A single call passes an attribute name and a 32-bit value; the in-memory IppBackend answers with
// the value it replaces.
class HADRIXUTIL_API IIppBackend {
 public:
  virtual ~IIppBackend();
  virtual std::int32_t ippForwardedCall(const std::string& attribute,
                                        std::int32_t value) = 0;
};

}  // namespace com_varn::si::hadrix::util
