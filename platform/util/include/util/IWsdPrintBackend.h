// IWsdPrintBackend: the printer's WSD-Print service. Its operations stand in
// an order of their own, unlike the settings interface's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "util/export.h"

namespace com_varn::si::hadrix::util {

class HADRIXUTIL_API IWsdPrintBackend {
 public:
  virtual ~IWsdPrintBackend();
  virtual void wsdForwardedCall1(bool enabled) = 0;
  virtual bool wsdForwardedCall2() = 0;
  virtual std::string wsdForwardedCall3(const std::string& key) = 0;
  virtual std::string wsdForwardedCall4(const std::string& key,
                                        const std::string& value) = 0;
  virtual std::int32_t wsdForwardedCall8(std::int32_t seconds) = 0;
  virtual std::vector<std::string> wsdForwardedCall5() = 0;
  virtual std::string wsdForwardedCall6(std::int32_t index) = 0;
  virtual std::vector<std::string> wsdForwardedCall7(const std::string& prefix,
                                                     std::size_t max) = 0;
};

}  // namespace com_varn::si::hadrix::util
