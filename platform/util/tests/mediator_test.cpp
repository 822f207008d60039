// IRemMediator: the default mediator hands out the process's back ends, and
// the factory behind createInstance() can be replaced, also while other
// threads make mediators.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "fault/fault.h"
#include "util/Backends.h"
#include "util/IRemMediator.h"

namespace com_varn::si::hadrix::util {
namespace {

using ::testing::Return;

// The tests swap the factory that createInstance() consults and check which mediator comes back.
// That factory is shared by the whole process, as is the fault injection, so the fixture resets
// both after each test. This mock stands in for a mediator from an installed factory; comparing
// against it, by pointer or by type, tells such a mediator from a default one.
class MockRemMediator : public IRemMediator {
 public:
  MOCK_METHOD(std::string, name, (), (const, override));
  MOCK_METHOD(std::shared_ptr<IWsdPrintBackend>, getWsdPrintBackend, (),
              (override));
  MOCK_METHOD(std::shared_ptr<ISnmpBackend>, getSnmpBackend, (), (override));
  MOCK_METHOD(std::shared_ptr<IIppBackend>, getIppBackend, (), (override));
  MOCK_METHOD(std::shared_ptr<IPavlixBackend>, getPavlixBackend, (),
              (override));
};

class MediatorTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // A test may end with injection still armed, so it is stopped before anything else runs.
    varn::fault::stop();
    // An empty factory brings the default mediators back for the next test.
    IRemMediator::setFactory(IRemMediator::Factory());
  }
};

TEST_F(MediatorTest, EachDefaultMediatorIsNewAndHandsOutTheProcesssBackEnds) {
  auto first = IRemMediator::createInstance();
  auto second = IRemMediator::createInstance();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The mediators differ, yet the back ends they hand out below must be the same objects.
  EXPECT_NE(first, second);
  const Backends& backends = processBackends();
  EXPECT_EQ(first->getSnmpBackend(), backends.snmp);
  EXPECT_EQ(second->getSnmpBackend(), backends.snmp);
  EXPECT_EQ(first->getIppBackend(), backends.ipp);
  EXPECT_EQ(first->getPavlixBackend(), backends.pavlix);
  EXPECT_EQ(first->getWsdPrintBackend(), backends.wsd);
  // The comparisons above would also hold between two null pointers, so the back ends are checked
  // for null separately.
  EXPECT_NE(backends.snmp, nullptr);
  EXPECT_NE(backends.ipp, nullptr);
  EXPECT_NE(backends.pavlix, nullptr);
  EXPECT_NE(backends.wsd, nullptr);
}

TEST_F(MediatorTest, AnInstalledFactoryMakesTheMediatorsUntilItIsRemoved) {
  auto mock = std::make_shared<MockRemMediator>();
  auto ipp = std::make_shared<IppBackend>();
  // Exactly one call is expected, and the one made through the mediator below uses it up.
  EXPECT_CALL(*mock, getIppBackend()).WillOnce(Return(ipp));
  int made = 0;
  // setFactory() returns the factory it replaces; the empty result shows that none was installed
  // before.
  EXPECT_FALSE(IRemMediator::setFactory([&] {
    ++made;
    return mock;
  }));
  auto mediator = IRemMediator::createInstance();
  ASSERT_EQ(mediator, mock);
  EXPECT_EQ(mediator->getIppBackend(), ipp);
  EXPECT_EQ(made, 1);

  IRemMediator::Factory previous =
      IRemMediator::setFactory(IRemMediator::Factory());
  ASSERT_TRUE(previous);
  // The removed factory still works when called directly, which raises the count to 2. The
  // createInstance() call after it must leave the count there.
  EXPECT_EQ(previous(), mock);
  EXPECT_EQ(made, 2);
  auto fresh = IRemMediator::createInstance();
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, mock);
  EXPECT_EQ(fresh->getIppBackend(), processBackends().ipp);
  EXPECT_EQ(made, 2);
}

TEST_F(MediatorTest, ReplacingTheFactoryWhileMediatorsAreMadeIsSafe) {
  auto mock = std::make_shared<MockRemMediator>();
  std::atomic<bool> done{false};
  std::vector<std::thread> users;
  for (int i = 0; i < 3; ++i) {
    users.emplace_back([&] {
      while (!done.load()) {
        auto mediator = IRemMediator::createInstance();
        ASSERT_NE(mediator, nullptr);
        // Either outcome is valid at any moment of the race: the shared mock, or a default
        // mediator, which the failed cast recognises. A different mock would fail the check.
        EXPECT_TRUE(mediator == mock ||
                    dynamic_cast<MockRemMediator*>(mediator.get()) == nullptr);
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    // Capturing by value gives each factory its own reference to the mock.
    IRemMediator::setFactory([mock] { return mock; });
    IRemMediator::setFactory(IRemMediator::Factory());
  }
  // The users loop until this is set, so it must come before the joins.
  done = true;
  for (auto& user : users) user.join();
}

TEST_F(MediatorTest, CreateInstanceAndEachGetterPassAFaultPoint) {
  // The first fault point passed after start(1) raises. The fault is then used up, so the second
  // createInstance() below succeeds without a stop().
  varn::fault::start(1);
  EXPECT_THROW(IRemMediator::createInstance(), varn::fault::InjectedFault);
  EXPECT_EQ(varn::fault::lastFailed(), "IRemMediator::createInstance");
  auto mediator = IRemMediator::createInstance();
  const std::vector<std::pair<std::string, std::function<void()>>> getters = {
      {"IRemMediator::getWsdPrintBackend",
       [&] { mediator->getWsdPrintBackend(); }},
      {"IRemMediator::getSnmpBackend", [&] { mediator->getSnmpBackend(); }},
      {"IRemMediator::getIppBackend", [&] { mediator->getIppBackend(); }},
      {"IRemMediator::getPavlixBackend", [&] { mediator->getPavlixBackend(); }},
  };
  for (const auto& [name, getter] : getters) {
    // Armed again for each getter, since the previous one consumed its fault; lastFailed() then
    // shows that the getter's own point was the first it passed.
    varn::fault::start(1);
    EXPECT_THROW(getter(), varn::fault::InjectedFault);
    EXPECT_EQ(varn::fault::lastFailed(), name);
  }
}

}  // namespace
}  // namespace com_varn::si::hadrix::util
