// IPavlixBackend: the printer's Pavlix print-management client.
#pragma once

#include <cstdint>
#include <string>

#include "util/export.h"

namespace com_varn::si::hadrix::util {

// Takes page counts and hands out the parts of a status text: two formats, an argument and two
// flags. Each needs its own call, so a change can fall between reads.
class HADRIXUTIL_API IPavlixBackend {
 public:
  virtual ~IPavlixBackend();
  virtual std::int64_t pavlixForwardedCall(std::int64_t pages) = 0;
  virtual std::string getFormatArgument() = 0;
  virtual bool isFirstFlagSet() = 0;
  virtual std::string getFormatIfFirstFlagClear() = 0;
  virtual std::string getFormatIfFirstFlagSet() = 0;
  virtual bool isSecondFlagSet() = 0;
};

}  // namespace com_varn::si::hadrix::util
