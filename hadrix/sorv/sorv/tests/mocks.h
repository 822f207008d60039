// GoogleMock stand-ins for the utility library's mediator and back ends and
// for a client's listener. Each can report its destruction, so that a test
// can check the order in which the system releases what it holds.
#pragma once

#include <gmock/gmock.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sorvi/IInputChannelStatusListener.h"
#include "util/IIppBackend.h"
#include "util/IPavlixBackend.h"
#include "util/IRemMediator.h"
#include "util/ISnmpBackend.h"
#include "util/IWsdPrintBackend.h"

namespace sorv_test {

namespace util = com_varn::si::hadrix::util;

// Calls onDestroy, if set, when the object goes.
class DestructionProbe {
 public:
  // Public, so a test can set it once the mock exists. What it captures must outlive the last
  // handle to the mock, and it must not throw: it runs inside a destructor, where an escaping
  // exception ends the process.
  std::function<void()> onDestroy;

 protected:
  DestructionProbe() = default;
  // Protected and not virtual, as the probe serves as a base and is not deleted through its own
  // type. Bases go after the derived class's members, so the mock methods are already gone when
  // onDestroy runs; the callback must not call the mock.
  ~DestructionProbe() {
    // Calling an empty std::function throws, so a mock without a callback has to skip the call.
    if (onDestroy) onDestroy();
  }
};

// SnmpSettings::getSnmpAlertErrorInfoList() reads each of these getters once per entry.
class MockSnmpAlertEntry : public util::ISnmpAlertEntry,
                           public DestructionProbe {
 public:
  MOCK_METHOD(std::string, getAlertCode, (), (const, override));
  MOCK_METHOD(bool, isSeverityLevelCritical, (), (const, override));
  MOCK_METHOD(std::string, getTrainingLevel, (), (const, override));
  MOCK_METHOD(std::string, getGroup, (), (const, override));
  MOCK_METHOD(std::string, getDescription, (), (const, override));
};

class MockSnmpBackend : public util::ISnmpBackend, public DestructionProbe {
 public:
  // The mock keeps no observer. A test that wants a notification has to save this pointer in an
  // action and call update() on it.
  MOCK_METHOD(void, addObserver, (util::InputChannelObserver*), (override));
  // SnmpSettings calls this from its destructor even if it never added itself, so a strict mock
  // must expect it in either case.
  MOCK_METHOD(void, removeObserver, (util::InputChannelObserver*), (override));
  MOCK_METHOD(void, forwardedCall1, (const std::string&, const std::string&),
              (override));
  MOCK_METHOD(std::string, forwardedCall2, (const std::string&), (override));
  MOCK_METHOD(bool, forwardedCall3, (std::int32_t), (override));
  MOCK_METHOD(std::vector<std::string>, forwardedCall4, (), (override));
  // Without an action this returns an empty vector, which gives an empty alert list.
  MOCK_METHOD(std::vector<std::shared_ptr<util::ISnmpAlertEntry>>,
              getAlertEntries, (), (override));
  MOCK_METHOD(std::int32_t, getNumberOfChannelOnLine, (), (override));
};

class MockIppBackend : public util::IIppBackend, public DestructionProbe {
 public:
  MOCK_METHOD(std::int32_t, ippForwardedCall,
              (const std::string&, std::int32_t), (override));
};

class MockPavlixBackend : public util::IPavlixBackend, public DestructionProbe {
 public:
  MOCK_METHOD(std::int64_t, pavlixForwardedCall, (std::int64_t), (override));
  MOCK_METHOD(std::string, getFormatArgument, (), (override));
  MOCK_METHOD(bool, isFirstFlagSet, (), (override));
  MOCK_METHOD(std::string, getFormatIfFirstFlagClear, (), (override));
  MOCK_METHOD(std::string, getFormatIfFirstFlagSet, (), (override));
  // Without actions both flags read false.
  MOCK_METHOD(bool, isSecondFlagSet, (), (override));
};

class MockWsdPrintBackend : public util::IWsdPrintBackend,
                            public DestructionProbe {
 public:
  MOCK_METHOD(void, wsdForwardedCall1, (bool), (override));
  MOCK_METHOD(bool, wsdForwardedCall2, (), (override));
  MOCK_METHOD(std::string, wsdForwardedCall3, (const std::string&), (override));
  MOCK_METHOD(std::string, wsdForwardedCall4,
              (const std::string&, const std::string&), (override));
  // Its place before operations 5 to 7 has no effect on the calls: a mock overrides by name and
  // signature.
  MOCK_METHOD(std::int32_t, wsdForwardedCall8, (std::int32_t), (override));
  MOCK_METHOD(std::vector<std::string>, wsdForwardedCall5, (), (override));
  MOCK_METHOD(std::string, wsdForwardedCall6, (std::int32_t), (override));
  MOCK_METHOD(std::vector<std::string>, wsdForwardedCall7,
              (const std::string&, std::size_t), (override));
};

// A getter without an action returns a null handle, so a test must set one for each back end that
// the code under test asks for.
class MockMediator : public util::IRemMediator, public DestructionProbe {
 public:
  MOCK_METHOD(std::string, name, (), (const, override));
  MOCK_METHOD(std::shared_ptr<util::IWsdPrintBackend>, getWsdPrintBackend, (),
              (override));
  MOCK_METHOD(std::shared_ptr<util::ISnmpBackend>, getSnmpBackend, (),
              (override));
  MOCK_METHOD(std::shared_ptr<util::IIppBackend>, getIppBackend, (),
              (override));
  MOCK_METHOD(std::shared_ptr<util::IPavlixBackend>, getPavlixBackend, (),
              (override));
};

class MockListener : public varn::iface::sorvi::IInputChannelStatusListener,
                     public DestructionProbe {
 public:
  // SnmpSettings::update() calls this with its lock given up, so an action may drop the last
  // handle to the settings server.
  MOCK_METHOD(void, notifyInputChannelStatus, (int), (override));
};

}  // namespace sorv_test
