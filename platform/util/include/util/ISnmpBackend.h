// ISnmpBackend: the printer's SNMP agent, its alert and error list and its
// input channels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/Observer.h"
#include "util/export.h"

namespace com_varn::si::hadrix::util {

// One entry of the alert and error list.
class HADRIXUTIL_API ISnmpAlertEntry {
 public:
  virtual ~ISnmpAlertEntry();
  virtual std::string getAlertCode() const = 0;
  virtual bool isSeverityLevelCritical() const = 0;
  virtual std::string getTrainingLevel() const = 0;
  virtual std::string getGroup() const = 0;
  virtual std::string getDescription() const = 0;
};

class HADRIXUTIL_API ISnmpBackend {
 public:
  virtual ~ISnmpBackend();

  // Observers are held as plain pointers. Adding one twice is the same as
  // adding it once. Once removeObserver() has returned, no update() on that
  // observer runs on another thread and none starts; called from inside that
  // observer's own update(), it does not wait for that call. So an update()
  // must not remove (or destroy) another observer whose update() may be
  // running on another thread and, directly or not, waiting for this one:
  // each removeObserver() would wait for the other. Hand such a removal to
  // another thread, or make it after update() has returned.
  virtual void addObserver(InputChannelObserver* observer) = 0;
  virtual void removeObserver(InputChannelObserver* observer) = 0;

  virtual void forwardedCall1(const std::string& name,
                              const std::string& value) = 0;
  virtual std::string forwardedCall2(const std::string& name) = 0;
  virtual bool forwardedCall3(std::int32_t port) = 0;
  virtual std::vector<std::string> forwardedCall4() = 0;

  virtual std::vector<std::shared_ptr<ISnmpAlertEntry>> getAlertEntries() = 0;
  virtual std::int32_t getNumberOfChannelOnLine() = 0;
};

}  // namespace com_varn::si::hadrix::util
