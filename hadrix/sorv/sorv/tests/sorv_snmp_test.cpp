// The SNMP settings server and the input channel status server over mocked
// mediators and back ends: pass-through, the alert list, the notification
// path to the client's listener, and what is released when.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "activeobject/IActiveObject.h"
#include "activeobject/live_objects.h"
#include "server_support.h"
#include "session_fixture.h"
#include "trace_capture.h"
#include "util/Backends.h"
#include "watchdog.h"

namespace sorv_test {
namespace {

using ::testing::_;
using ::testing::InSequence;
using ::testing::Return;
using ::testing::SaveArg;
using ::testing::StrictMock;
using ::testing::Throw;
using varn::iface::sorvi::AlertErrorInformation;
using varn::iface::sorvi::IInputChannelStatusServer;
using varn::iface::sorvi::ISnmpSettingsServer;

constexpr char kFile[] = "sorv_snmp_settings.cpp";
const std::string kSnmp = "varn::hadrix::sorv::SnmpSettings::";
const std::string kStatus = "varn::hadrix::sorv::InputChannelStatusServer::";

const Rec kGetSnmp =
    trace(3, "sorv_server_session.cpp",
          "varn::hadrix::sorv::ServerSession::getSnmpSettingsServer", "");
const Rec kUpdate = trace(3, kFile, kSnmp + "update", "");
const Rec kGetStatus =
    trace(3, kFile, kSnmp + "getInputChannelStatusServer", "");

Rec created(const std::string& cls, const std::string& address) {
  return trace(2, kFile, "varn::hadrix::sorv::" + cls + "::" + cls,
               "Created [" + address + "]\n");
}

Rec destroyed(const std::string& cls, const std::string& address) {
  return trace(2, kFile, "varn::hadrix::sorv::" + cls + "::~" + cls,
               "Destroy [" + address + "]\n");
}

class SnmpTest : public ClientSessionTest {
 protected:
  SnmpTest() : ClientSessionTest("snmp") {}

  // A settings server that only the caller holds: the session let it go.
  std::shared_ptr<ISnmpSettingsServer> settingsOnly() {
    auto settings = session->getSnmpSettingsServer();
    session->unregisterClient();
    capture.clear();
    return settings;
  }

  // The same, on `backend`: the mediator that makes it hands it out once.
  std::shared_ptr<ISnmpSettingsServer> settingsOnlyOn(
      std::shared_ptr<util::ISnmpBackend> backend) {
    auto mediator = defaultMediator();
    EXPECT_CALL(*mediator, getSnmpBackend()).WillOnce(Return(backend));
    queue(mediator);
    mediator.reset();
    return settingsOnly();
  }
};

TEST_F(SnmpTest, KeepsTheBackEndNotTheMediatorAndWithdrawsOnDestruction) {
  std::vector<std::string> log;
  auto backend = std::make_shared<StrictMock<MockSnmpBackend>>();
  backend->onDestroy = [&] { log.push_back("backend"); };
  auto mediator = std::make_shared<StrictMock<MockMediator>>();
  EXPECT_CALL(*mediator, getSnmpBackend()).WillOnce(Return(backend));
  mediator->onDestroy = [&] { log.push_back("mediator"); };
  queue(mediator);
  mediator.reset();

  auto settings = session->getSnmpSettingsServer();
  const std::string address = hex(settings.get());
  EXPECT_EQ(mediatorsCreated(), 1);
  EXPECT_EQ(log, std::vector<std::string>{"mediator"});
  EXPECT_EQ(capture.take(),
            (std::vector<Rec>{kGetSnmp, created("SnmpSettings", address)}));

  // Never handed out a status server, and still withdraws once, before the
  // back end goes.
  EXPECT_CALL(*backend, removeObserver(_)).WillOnce([&] {
    log.push_back("removeObserver");
  });
  backend.reset();
  settings.reset();
  session->unregisterClient();
  EXPECT_EQ(
      log, (std::vector<std::string>{"mediator", "removeObserver", "backend"}));
  EXPECT_EQ(capture.take(),
            (std::vector<Rec>{
                trace(2, "sorv_server_session.cpp",
                      "varn::hadrix::sorv::ServerSession::unregisterClient",
                      "Unregistered client: snmp\n"),
                destroyed("SnmpSettings", address)}));
}

// The back end goes while the settings server still holds the active object,
// here its last holder: the back end never outlives the lock's owner's share.
TEST_F(SnmpTest, ReleasesTheBackEndBeforeTheActiveObject) {
  auto backend = std::make_shared<::testing::NiceMock<MockSnmpBackend>>();
  int liveWhenTheBackEndWent = -1;
  backend->onDestroy = [&] {
    liveWhenTheBackEndWent = varn::activeobject::liveActiveObjects();
  };
  auto settings = settingsOnlyOn(backend);
  backend.reset();
  asServer(server).unregisterServer();

  const int live = varn::activeobject::liveActiveObjects();
  settings.reset();
  ASSERT_EQ(varn::activeobject::liveActiveObjects(), live - 1)
      << "the settings server did not hold the last handle";
  EXPECT_EQ(liveWhenTheBackEndWent, live);
}

TEST_F(SnmpTest, FailedConstructionKeepsThePreviousSettingsServer) {
  auto kept = session->getSnmpSettingsServer();
  const std::string keptAddress = hex(kept.get());
  kept.reset();
  bool mediatorGone = false;
  auto mediator = std::make_shared<StrictMock<MockMediator>>();
  EXPECT_CALL(*mediator, getSnmpBackend())
      .WillOnce(Throw(std::runtime_error("no agent")));
  mediator->onDestroy = [&] { mediatorGone = true; };
  queue(mediator);
  mediator.reset();
  capture.clear();

  EXPECT_THROW(session->getSnmpSettingsServer(), std::runtime_error);
  EXPECT_TRUE(mediatorGone);
  const auto records = capture.take();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], kGetSnmp);
  EXPECT_EQ(records[1].function, kSnmp + "SnmpSettings");

  // The session still holds the earlier one, and releases it now.
  session->unregisterClient();
  EXPECT_EQ(capture.take().back(), destroyed("SnmpSettings", keptAddress));
}

TEST_F(SnmpTest, ForwardedCallsPassThrough) {
  auto settings = settingsOnly();
  EXPECT_CALL(*snmp, forwardedCall1("sysName", "printer-7"));
  EXPECT_CALL(*snmp, forwardedCall2("sysName")).WillOnce(Return("printer-7"));
  EXPECT_CALL(*snmp, forwardedCall2("sysContact"))
      .WillOnce(Throw(std::runtime_error("agent down")));
  EXPECT_CALL(*snmp, forwardedCall3(70000)).WillOnce(Return(false));
  EXPECT_CALL(*snmp, forwardedCall4())
      .WillOnce(Return(std::vector<std::string>{"sysContact", "sysName"}));

  settings->forwardedCall1("sysName", "printer-7");
  EXPECT_EQ(settings->forwardedCall2("sysName"), "printer-7");
  try {
    settings->forwardedCall2("sysContact");
    ADD_FAILURE() << "the back end's failure was lost";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "agent down");
  }
  EXPECT_FALSE(settings->forwardedCall3(70000));
  EXPECT_EQ(settings->forwardedCall4(),
            (std::vector<std::string>{"sysContact", "sysName"}));
  EXPECT_TRUE(capture.take().empty());
}

// The forwarded calls go straight to the back end: they complete while
// another thread holds the lock that the session's objects share.
TEST_F(SnmpTest, ForwardedCallsTakeNoLock) {
  auto settings = settingsOnly();
  const auto activeObject = varn::activeobject::lastActiveObject();
  ASSERT_NE(activeObject, nullptr);
  ASSERT_EQ(activeObject->name(), "SorvServer");
  EXPECT_CALL(*snmp, forwardedCall1("sysName", "held"));
  EXPECT_CALL(*snmp, forwardedCall2("sysName")).WillOnce(Return("held"));
  EXPECT_CALL(*snmp, forwardedCall3(161)).WillOnce(Return(true));
  EXPECT_CALL(*snmp, forwardedCall4())
      .WillOnce(Return(std::vector<std::string>{"sysName"}));

  varn::activeobject::IActiveObject::scoped_lock held(activeObject);
  finishesInTime("forwarded calls while the lock is held elsewhere", [&] {
    settings->forwardedCall1("sysName", "held");
    EXPECT_EQ(settings->forwardedCall2("sysName"), "held");
    EXPECT_TRUE(settings->forwardedCall3(161));
    EXPECT_EQ(settings->forwardedCall4(), std::vector<std::string>{"sysName"});
  });
}

TEST_F(SnmpTest, AlertListFollowsTheBackEndsEntries) {
  auto settings = settingsOnly();
  const std::vector<util::AlertEntryData> data{
      {"A-100", true, "operator", "paper", "Tray 2 empty"},
      {"A-200", false, "service", "fuser", ""},
      {"A-100", false, "", "", "again"}};
  std::vector<std::shared_ptr<util::ISnmpAlertEntry>> entries;
  for (const auto& d : data)
    entries.push_back(std::make_shared<util::SnmpAlertEntry>(d));
  EXPECT_CALL(*snmp, getAlertEntries())
      .WillOnce(Return(std::vector<std::shared_ptr<util::ISnmpAlertEntry>>{}))
      .WillOnce(Return(entries));

  EXPECT_TRUE(settings->getSnmpAlertErrorInfoList().empty());
  const std::vector<AlertErrorInformation> list =
      settings->getSnmpAlertErrorInfoList();
  ASSERT_EQ(list.size(), data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    EXPECT_EQ(list[i].getAlertCode(), data[i].alertCode) << i;
    EXPECT_EQ(list[i].isSeverityLevelCritical(), data[i].severityLevelCritical)
        << i;
    EXPECT_EQ(list[i].getTrainingLevel(), data[i].trainingLevel) << i;
    EXPECT_EQ(list[i].getGroup(), data[i].group) << i;
    EXPECT_EQ(list[i].getDescription(), data[i].description) << i;
  }
  const Rec entry = trace(3, kFile, kSnmp + "getSnmpAlertErrorInfoList", "");
  EXPECT_EQ(capture.take(), (std::vector<Rec>{entry, entry}));
}

TEST_F(SnmpTest, AlertEntryIsReadInOrder) {
  auto settings = settingsOnly();
  auto entry = std::make_shared<StrictMock<MockSnmpAlertEntry>>();
  {
    InSequence order;
    EXPECT_CALL(*entry, getAlertCode()).WillOnce(Return("C"));
    EXPECT_CALL(*entry, isSeverityLevelCritical()).WillOnce(Return(true));
    EXPECT_CALL(*entry, getTrainingLevel()).WillOnce(Return("T"));
    EXPECT_CALL(*entry, getGroup()).WillOnce(Return("G"));
    EXPECT_CALL(*entry, getDescription()).WillOnce(Return("D"));
  }
  EXPECT_CALL(*snmp, getAlertEntries())
      .WillOnce(
          Return(std::vector<std::shared_ptr<util::ISnmpAlertEntry>>{entry}));
  const auto list = settings->getSnmpAlertErrorInfoList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].isSeverityLevelCritical());
}

TEST_F(SnmpTest, ListenerHearsEveryValueUnchanged) {
  auto settings = settingsOnly();
  util::InputChannelObserver* added = nullptr;
  util::InputChannelObserver* removed = nullptr;
  EXPECT_CALL(*snmp, addObserver(_)).WillOnce(SaveArg<0>(&added));
  auto listener = std::make_shared<StrictMock<MockListener>>();
  const std::vector<int> values{0, -1, 42, INT_MIN, INT_MAX};
  {
    InSequence order;
    for (int v : values) EXPECT_CALL(*listener, notifyInputChannelStatus(v));
  }
  auto status = settings->getInputChannelStatusServer(listener);
  ASSERT_NE(added, nullptr);
  ASSERT_NE(status, nullptr);
  capture.clear();

  for (int v : values) added->update(v);
  EXPECT_EQ(capture.take(), std::vector<Rec>(values.size(), kUpdate));

  // The observer withdrawn is the one added, and the listener goes with the
  // settings server.
  EXPECT_CALL(*snmp, removeObserver(_)).WillOnce(SaveArg<0>(&removed));
  settings.reset();
  EXPECT_EQ(removed, added);
  EXPECT_EQ(listener.use_count(), 1);
}

TEST_F(SnmpTest, UpdateWithoutListenerDoesNothing) {
  auto settings = settingsOnly();
  util::InputChannelObserver* observer = nullptr;
  EXPECT_CALL(*snmp, addObserver(_)).WillRepeatedly(SaveArg<0>(&observer));
  settings->getInputChannelStatusServer(nullptr);
  ASSERT_NE(observer, nullptr);
  capture.clear();
  observer->update(3);
  EXPECT_EQ(capture.take(), std::vector<Rec>{kUpdate});

  // The lock was given up: a listener can be installed and reached.
  auto listener = std::make_shared<StrictMock<MockListener>>();
  EXPECT_CALL(*listener, notifyInputChannelStatus(4));
  settings->getInputChannelStatusServer(listener);
  observer->update(4);
}

TEST_F(SnmpTest, ASecondListenerReplacesTheFirst) {
  auto settings = settingsOnly();
  util::InputChannelObserver* first = nullptr;
  util::InputChannelObserver* second = nullptr;
  EXPECT_CALL(*snmp, addObserver(_))
      .WillOnce(SaveArg<0>(&first))
      .WillOnce(SaveArg<0>(&second));
  auto one = std::make_shared<StrictMock<MockListener>>();
  auto two = std::make_shared<StrictMock<MockListener>>();
  auto status1 = settings->getInputChannelStatusServer(one);
  auto status2 = settings->getInputChannelStatusServer(two);
  EXPECT_NE(status1, status2);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(first, second);
  // The settings server let the first listener go.
  EXPECT_EQ(one.use_count(), 1);

  EXPECT_CALL(*two, notifyInputChannelStatus(9));
  second->update(9);
  EXPECT_EQ(
      capture.take(),
      (std::vector<Rec>{
          kGetStatus, created("InputChannelStatusServer", hex(status1.get())),
          kGetStatus, created("InputChannelStatusServer", hex(status2.get())),
          kUpdate}));
}

TEST_F(SnmpTest, ListenerMayCallBackIntoItsSettingsServer) {
  auto settings = settingsOnly();
  util::InputChannelObserver* observer = nullptr;
  EXPECT_CALL(*snmp, addObserver(_)).WillRepeatedly(SaveArg<0>(&observer));
  auto first = std::make_shared<StrictMock<MockListener>>();
  auto next = std::make_shared<StrictMock<MockListener>>();
  ISnmpSettingsServer* raw = settings.get();
  EXPECT_CALL(*first, notifyInputChannelStatus(1)).WillOnce([raw, next](int) {
    raw->getInputChannelStatusServer(next);
  });
  EXPECT_CALL(*next, notifyInputChannelStatus(2));
  settings->getInputChannelStatusServer(first);
  finishesInTime("a listener calling back into its settings server", [&] {
    observer->update(1);
    observer->update(2);
  });
}

// A listener may call a locked operation of any settings server when it is
// released, whether replaced or let go by the destructor of its settings
// server: all of them share the one lock.
TEST_F(SnmpTest, AReleasedListenerMayCallASettingsServer) {
  auto settings = session->getSnmpSettingsServer();
  auto other = session->getSnmpSettingsServer();
  int released = 0;
  const auto callingListener = [&] {
    auto listener = std::make_shared<StrictMock<MockListener>>();
    listener->onDestroy = [other, &released] {
      other->getInputChannelStatusServer(nullptr);
      ++released;
    };
    return listener;
  };
  finishesInTime("a listener released under the lock", [&] {
    settings->getInputChannelStatusServer(callingListener());
    settings->getInputChannelStatusServer(callingListener());
    EXPECT_EQ(released, 1);
    settings.reset();
    EXPECT_EQ(released, 2);
  });
}

// Nothing is rolled back: the new listener stays stored, and the one it
// replaced is gone.
TEST_F(SnmpTest, AFailedAddObserverKeepsTheNewListener) {
  auto settings = settingsOnly();
  util::InputChannelObserver* observer = nullptr;
  EXPECT_CALL(*snmp, addObserver(_))
      .WillOnce(SaveArg<0>(&observer))
      .WillOnce(Throw(std::runtime_error("agent down")));
  auto replaced = std::make_shared<StrictMock<MockListener>>();
  auto stored = std::make_shared<StrictMock<MockListener>>();
  settings->getInputChannelStatusServer(replaced);
  ASSERT_NE(observer, nullptr);

  EXPECT_THROW(settings->getInputChannelStatusServer(stored),
               std::runtime_error);
  EXPECT_EQ(replaced.use_count(), 1);
  EXPECT_CALL(*stored, notifyInputChannelStatus(6));
  observer->update(6);
}

// The destructor withdraws the observer before it takes the lock, so an
// update that runs meanwhile on another thread is not held up by it.
TEST_F(SnmpTest, DestructionWaitsForAnUpdateInFlight) {
  auto settings = settingsOnly();
  util::InputChannelObserver* observer = nullptr;
  EXPECT_CALL(*snmp, addObserver(_)).WillOnce(SaveArg<0>(&observer));
  auto listener = std::make_shared<StrictMock<MockListener>>();
  settings->getInputChannelStatusServer(listener);
  ASSERT_NE(observer, nullptr);

  EXPECT_CALL(*listener, notifyInputChannelStatus(5));
  EXPECT_CALL(*snmp, removeObserver(observer))
      .WillOnce([](util::InputChannelObserver* o) {
        finishesInTime("an update in flight waiting for the destructor",
                       [o] { o->update(5); });
      });
  settings.reset();
  EXPECT_EQ(listener.use_count(), 1);
}

// A listener that drops the last handle to its settings server: the
// destructor runs inside the back end's update on that observer.
TEST_F(SnmpTest, ListenerMayDropTheLastHandle) {
  auto backend = std::make_shared<util::SnmpBackend>();
  auto settings = settingsOnlyOn(backend);

  auto listener = std::make_shared<StrictMock<MockListener>>();
  auto holder =
      std::make_shared<std::shared_ptr<ISnmpSettingsServer>>(settings);
  EXPECT_CALL(*listener, notifyInputChannelStatus(8)).WillOnce([holder](int) {
    holder->reset();
  });
  settings->getInputChannelStatusServer(listener);
  settings.reset();
  listener.reset();
  ASSERT_EQ(backend->observerCount(), 1u);
  capture.clear();

  backend->notify(8);
  EXPECT_EQ(backend->observerCount(), 0u);
  const auto records = capture.take();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], kUpdate);
  EXPECT_EQ(records[1].function, kSnmp + "~SnmpSettings");
}

// Replaces itself as its settings server's listener while it is called,
// then drops the last handle to that settings server. It touches no member
// of its own after the replacement, and notes whether it was still alive.
class SelfReplacingListener
    : public varn::iface::sorvi::IInputChannelStatusListener {
 public:
  SelfReplacingListener(std::shared_ptr<ISnmpSettingsServer> settings,
                        bool& destroyed, bool& aliveAfterReplacing)
      : settings_(std::move(settings)),
        destroyed_(&destroyed),
        aliveAfterReplacing_(&aliveAfterReplacing) {}
  ~SelfReplacingListener() override { *destroyed_ = true; }

  void notifyInputChannelStatus(int /*value*/) override {
    bool* const destroyed = destroyed_;
    bool* const aliveAfterReplacing = aliveAfterReplacing_;
    std::shared_ptr<ISnmpSettingsServer> settings = std::move(settings_);
    settings->getInputChannelStatusServer(
        std::make_shared<::testing::NiceMock<MockListener>>());
    *aliveAfterReplacing = !*destroyed;
    settings.reset();
  }

 private:
  std::shared_ptr<ISnmpSettingsServer> settings_;
  bool* destroyed_;
  bool* aliveAfterReplacing_;
};

// The listener being called is update()'s own share: replacing it and
// dropping its settings server from inside its call leaves it alive until
// the call returns, and then it goes.
TEST_F(SnmpTest, AListenerReplacedWhileCalledLivesUntilItReturns) {
  auto backend = std::make_shared<util::SnmpBackend>();
  auto settings = settingsOnlyOn(backend);

  bool destroyed = false;
  bool aliveAfterReplacing = false;
  settings->getInputChannelStatusServer(std::make_shared<SelfReplacingListener>(
      settings, destroyed, aliveAfterReplacing));
  settings.reset();
  ASSERT_EQ(backend->observerCount(), 1u);

  backend->notify(4);
  EXPECT_TRUE(aliveAfterReplacing)
      << "the listener went while it was being called";
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(backend->observerCount(), 0u);
}

// Hands the last handle to another settings server to a thread of its own
// once both notifications are in flight: the safe form of dropping another
// settings server from inside a notification.
class HandingOffListener
    : public varn::iface::sorvi::IInputChannelStatusListener {
 public:
  using Slot = std::shared_ptr<std::shared_ptr<ISnmpSettingsServer>>;
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    int inFlight = 0;
    std::vector<std::thread> droppers;
  };
  HandingOffListener(Shared& shared, Slot other)
      : shared_(shared), other_(std::move(other)) {}

  void notifyInputChannelStatus(int /*value*/) override {
    std::unique_lock<std::mutex> lock(shared_.mutex);
    ++shared_.inFlight;
    shared_.changed.notify_all();
    if (!shared_.changed.wait_for(lock, stallLimit(),
                                  [this] { return shared_.inFlight == 2; })) {
      ADD_FAILURE() << "the two notifications were never in flight together";
    }
    shared_.droppers.emplace_back(
        [dropped = std::move(*other_)]() mutable { dropped.reset(); });
  }

 private:
  Shared& shared_;
  const Slot other_;
};

// Two listeners, notified on two threads at once, each let the last handle
// to the other's settings server go on a thread of its own: both settings
// servers go, and nothing waits for ever.
TEST_F(SnmpTest, ListenersOnTwoThreadsMayHandTheOthersSettingsServerOff) {
  const std::vector<std::shared_ptr<util::SnmpBackend>> backends{
      std::make_shared<util::SnmpBackend>(),
      std::make_shared<util::SnmpBackend>()};
  std::vector<HandingOffListener::Slot> slots;
  for (const auto& backend : backends) {
    auto mediator = defaultMediator();
    EXPECT_CALL(*mediator, getSnmpBackend()).WillOnce(Return(backend));
    queue(mediator);
    slots.push_back(std::make_shared<std::shared_ptr<ISnmpSettingsServer>>(
        session->getSnmpSettingsServer()));
  }
  session->unregisterClient();
  HandingOffListener::Shared shared;
  (*slots[0])->getInputChannelStatusServer(
      std::make_shared<HandingOffListener>(shared, slots[1]));
  (*slots[1])->getInputChannelStatusServer(
      std::make_shared<HandingOffListener>(shared, slots[0]));

  finishesInTime("listeners handing each other's settings server off", [&] {
    std::thread first([&] { backends[0]->notify(1); });
    std::thread second([&] { backends[1]->notify(2); });
    first.join();
    second.join();
    for (auto& dropper : shared.droppers) dropper.join();
  });
  EXPECT_EQ(shared.droppers.size(), 2u);
  EXPECT_EQ(*slots[0], nullptr);
  EXPECT_EQ(*slots[1], nullptr);
  EXPECT_EQ(backends[0]->observerCount(), 0u);
  EXPECT_EQ(backends[1]->observerCount(), 0u);
}

TEST_F(SnmpTest, StatusServerAsksAFreshBackEndEveryTime) {
  auto settings = settingsOnly();
  auto status =
      settings->getInputChannelStatusServer(std::make_shared<MockListener>());
  const std::string statusAddress = hex(status.get());
  // Outlives its settings server.
  settings.reset();
  capture.clear();

  for (const std::int32_t count : {3, 0, -7, INT32_MAX}) {
    std::vector<std::string> log;
    auto backend = std::make_shared<StrictMock<MockSnmpBackend>>();
    EXPECT_CALL(*backend, getNumberOfChannelOnLine()).WillOnce(Return(count));
    backend->onDestroy = [&] { log.push_back("backend"); };
    auto mediator = std::make_shared<StrictMock<MockMediator>>();
    EXPECT_CALL(*mediator, getSnmpBackend()).WillOnce(Return(backend));
    mediator->onDestroy = [&] { log.push_back("mediator"); };
    queue(mediator);
    backend.reset();
    mediator.reset();

    const int before = mediatorsCreated();
    EXPECT_EQ(status->getNumberOfChannelOnLine(), count);
    EXPECT_EQ(mediatorsCreated(), before + 1);
    EXPECT_EQ(log, (std::vector<std::string>{"backend", "mediator"}));
    EXPECT_EQ(capture.take(),
              std::vector<Rec>{
                  trace(3, kFile, kStatus + "getNumberOfChannelOnLine", "")});
  }
  status.reset();
  EXPECT_EQ(capture.take(), std::vector<Rec>{destroyed(
                                "InputChannelStatusServer", statusAddress)});
}

}  // namespace
}  // namespace sorv_test
