// IWsdPrintSettingsServer: the WSD-Print settings of the printer: discovery
// on or off, the device metadata and its publishing interval, each call
// passed to the WSD-Print back end. Switching the web service itself off is
// the server's (SorvServer::configureWebService).
//
// The object refers neither to the session nor to the server: it stays usable
// after unregisterClient() and unregisterServer() for as long as its handle
// is held. Any thread, also at once; calls reach the back end at the same
// time. Whatever the back end raises passes to the caller unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sorvi/export.h"

namespace varn::iface::sorvi {

class SORVI_API IWsdPrintSettingsServer {
 public:
  // Switches discovery on or off.
  virtual void wsdForwardedCall1(bool enabled) = 0;
  // Whether discovery is on.
  virtual bool wsdForwardedCall2() = 0;
  // The metadata value of `key`, empty if unset.
  virtual std::string wsdForwardedCall3(const std::string& key) = 0;
  // Sets the metadata value of `key`; returns the previous value.
  virtual std::string wsdForwardedCall4(const std::string& key,
                                        const std::string& value) = 0;
  // All metadata keys, sorted.
  virtual std::vector<std::string> wsdForwardedCall5() = 0;
  // The metadata key at `index` of the sorted keys, empty if out of range.
  virtual std::string wsdForwardedCall6(std::int32_t index) = 0;
  // At most `max` sorted metadata keys that start with `prefix`.
  virtual std::vector<std::string> wsdForwardedCall7(const std::string& prefix,
                                                     std::size_t max) = 0;
  // Sets the metadata publishing interval in seconds; returns the previous.
  virtual std::int32_t wsdForwardedCall8(std::int32_t seconds) = 0;
  virtual ~IWsdPrintSettingsServer();
};

}  // namespace varn::iface::sorvi
