// The fault-injection sweep. A whole client session (ClientScenario) runs
// through the real system over the platform stand-ins. A first run counts
// the fault points it passes; then for every N the session runs with the
// N-th point raising. After each failure the test checks that the error
// reached the caller unchanged, in the step that passes that point, and that
// the state is the one the failing operation leaves; then the same session
// runs again to its end, the host tears the server down, and every object of
// the system made meanwhile has been destroyed. Under the asan preset,
// LeakSanitizer checks at exit that nothing leaked.
#include <gtest/gtest.h>

#include <cstddef>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fault/fault.h"
#include "support/client_scenario.h"
#include "support/lifetimes.h"
#include "trace_capture.h"
#include "velk/velk.h"

namespace {

using sorvtest::backends;
using sorvtest::ClientScenario;

// How many hold each of the stand-ins' shared back ends, and how many
// observers the SNMP one has.
struct Holders {
  long snmp, ipp, pavlix, wsd;
  std::size_t observers;

  static Holders now() {
    return {backends().snmp.use_count(), backends().ipp.use_count(),
            backends().pavlix.use_count(), backends().wsd.use_count(),
            backends().snmp->observerCount()};
  }
};

std::size_t indexOf(const ClientScenario& scenario, const std::string& name) {
  const auto& steps = scenario.steps();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].name == name) return i;
  }
  ADD_FAILURE() << "no step " << name;
  return steps.size();
}

// The points each step passes, counted step by step.
std::vector<long> pointsPerStep(ClientScenario& scenario) {
  std::vector<long> counts;
  for (const auto& step : scenario.steps()) {
    SCOPED_TRACE(step.name);
    varn::fault::start(0);
    step.run();
    counts.push_back(varn::fault::stop());
    if (::testing::Test::HasFatalFailure()) break;
    if (counts.back() > 0) {
      EXPECT_FALSE(step.points.empty()) << "a step without points passed some";
    }
  }
  return counts;
}

// The points that setSetting passes for each item of the scenario alone.
std::vector<long> pointsPerItem(const ClientScenario& scenario,
                                varn::iface::sorvi::ISettings& settings) {
  std::vector<long> counts;
  for (const auto& item : scenario.items()) {
    varn::iface::sorvi::SettingItem one;
    one.setKey(item.key);
    one.setValue(item.value);
    varn::fault::start(0);
    settings.setSetting({one});
    counts.push_back(varn::fault::stop());
  }
  return counts;
}

class FaultSweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velk::useMemory();
    sorvtest::setUpPlatform();
    baseline_ = Holders::now();
  }

  // Runs `scenario` until it fails; returns the failing step's index, or
  // the number of steps if it ran through.
  std::size_t runUntilFailure(ClientScenario& scenario, std::string& error) {
    const auto& steps = scenario.steps();
    for (std::size_t i = 0; i < steps.size(); ++i) {
      before_ = Holders::now();
      try {
        steps[i].run();
        if (::testing::Test::HasFatalFailure()) return i;
      } catch (const varn::fault::InjectedFault& e) {
        error = e.what();
        return i;
      } catch (const std::exception& e) {
        ADD_FAILURE() << "step " << steps[i].name
                      << " raised something else: " << e.what();
        return i;
      }
    }
    return steps.size();
  }

  // The state that the failing step leaves, as its operation's failure
  // handling gives it.
  void checkStateAfter(const std::string& step, ClientScenario& scenario,
                       std::size_t failedItem,
                       const std::vector<std::string>& storeBefore,
                       const std::vector<sorv_test::Rec>& records) {
    const Holders after = Holders::now();
    if (step == "getInstance") {
      // The server was not made, so nothing holds it.
      for (const auto& record : records) {
        EXPECT_NE(record.function,
                  "varn::hadrix::sorv::SorvServer::SorvServer");
      }
    } else if (step == "getWsdPrintSettingsServer") {
      EXPECT_EQ(after.wsd, before_.wsd)
          << "a half-built adapter kept its back end";
    } else if (step == "getIppSettingsServer") {
      EXPECT_EQ(after.ipp, before_.ipp)
          << "a half-built adapter kept its back end";
    } else if (step == "getPavlixSettingsServer") {
      EXPECT_EQ(after.pavlix, before_.pavlix)
          << "a half-built adapter kept its back end";
    } else if (step == "getSnmpSettingsServer" ||
               step == "second getSnmpSettingsServer") {
      EXPECT_EQ(after.snmp, before_.snmp)
          << "a half-built adapter kept its back end";
      EXPECT_EQ(after.observers, before_.observers);
      if (step == "second getSnmpSettingsServer") {
        // The session still holds the first one, its only holder.
        EXPECT_FALSE(scenario.firstSnmp.expired())
            << "the session's stored handle changed";
      }
    } else if (step == "listen" || step == "listen again") {
      // Nothing is rolled back: the new listener stays stored, the one it
      // replaced is released.
      const auto& stored =
          step == "listen" ? scenario.listenerA : scenario.listenerB;
      EXPECT_EQ(stored.use_count(), 2) << "the new listener is not stored";
      if (step == "listen again") {
        EXPECT_EQ(scenario.listenerA.use_count(), 1)
            << "the replaced listener is still held";
        // The observer was added by the first listen: the new listener hears.
        backends().snmp->notify(424242);
        EXPECT_TRUE(scenario.listenerB->heard(424242));
        EXPECT_FALSE(scenario.listenerA->heard(424242));
      }
    } else if (step == "channel count") {
      EXPECT_EQ(after.snmp, before_.snmp)
          << "the channel count kept a back end";
    } else if (step == "setSetting") {
      // The items before the failing one are written, the later ones not.
      const auto& items = scenario.items();
      for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string now = ClientScenario::stored(items[i]);
        const bool written = i < failedItem && items[i].written;
        EXPECT_EQ(now, written ? items[i].stored : storeBefore[i])
            << "item " << i << " (" << items[i].key << "), failing item "
            << failedItem;
      }
    }
  }

  Holders baseline_{};
  Holders before_{};
};

TEST_F(FaultSweepTest, EveryFailurePointHolds) {
  sorv_test::TraceCapture capture(3);
  int settingsServerCalls = 0;
  std::size_t settingsServerEvents = 0;
  const auto countEvents = [&](const std::vector<sorv_test::Rec>& records) {
    for (const auto& record : records) {
      settingsServerEvents += sorv_test::isSettingsServerEvent(record) ? 1 : 0;
    }
  };

  // Count the points, step by step, and those of each setSetting item.
  std::vector<long> perStep;
  std::vector<long> perItem;
  std::size_t setSettingStep = 0;
  std::size_t registerClientStep = 0;
  {
    ClientScenario counting("count", "sweep-count");
    perStep = pointsPerStep(counting);
    settingsServerCalls += counting.settingsServerCalls();
    setSettingStep = indexOf(counting, "setSetting");
    registerClientStep = indexOf(counting, "registerClient");
    const auto server = varn::hadrix::sorv::SorvServer::getInstance();
    const auto settings = server->getSettingsServer("count");
    ++settingsServerCalls;
    perItem = pointsPerItem(counting, *settings);
    std::static_pointer_cast<varn::hadrix::sorv::SorvServer>(server)
        ->unregisterServer();
  }
  countEvents(capture.take());
  ASSERT_FALSE(::testing::Test::HasFailure())
      << "the session does not run through without faults";

  long total = 0;
  std::vector<long> firstPoint;  // 1-based number of each step's first point
  for (const long count : perStep) {
    firstPoint.push_back(total + 1);
    total += count;
  }
  long itemsTotal = 0;
  for (const long count : perItem) itemsTotal += count;
  ASSERT_EQ(itemsTotal, perStep[setSettingStep])
      << "setSetting passes the points of its items, item by item";
  ASSERT_GT(total, 0);

  std::map<std::string, int> failedByName;
  for (long n = 1; n <= total; ++n) {
    SCOPED_TRACE("failure point " + std::to_string(n));
    // The step that passes point n, and within setSetting the item.
    std::size_t expectedStep = 0;
    while (expectedStep + 1 < perStep.size() &&
           firstPoint[expectedStep + 1] <= n) {
      ++expectedStep;
    }
    std::size_t failedItem = perItem.size();
    if (expectedStep == setSettingStep) {
      long point = firstPoint[expectedStep];
      for (failedItem = 0; point + perItem[failedItem] <= n; ++failedItem) {
        point += perItem[failedItem];
      }
    }

    // The failing and the recovering runs write different values, so that
    // a write shows.
    auto failing = std::make_unique<ClientScenario>("fail", "sweep-failing");
    std::vector<std::string> storeBefore;
    for (const auto& item : failing->items()) {
      storeBefore.push_back(ClientScenario::stored(item));
    }

    std::string error;
    varn::fault::start(n);
    const std::size_t failedStep = runUntilFailure(*failing, error);
    const long passed = varn::fault::stop();
    const std::string point = varn::fault::lastFailed();
    settingsServerCalls += failing->settingsServerCalls();

    ASSERT_EQ(failedStep, expectedStep)
        << "the failure did not surface in the step that passes the point";
    const std::string step = failing->steps()[failedStep].name;
    EXPECT_EQ(passed, n) << "points were passed after the failure";
    EXPECT_EQ(error, "injected fault at " + point)
        << "the error did not reach the caller unchanged";
    EXPECT_EQ(failing->steps()[failedStep].points.count(point), 1u)
        << step << " failed at the unexpected point " << point;
    ++failedByName[point];

    auto records = capture.take();
    checkStateAfter(step, *failing, failedItem, storeBefore, records);
    // The client lets go of everything it held.
    failing.reset();

    // The failing run's session, if it registered, is still listed: the
    // host's tear-down in the next run unregisters it.
    const bool registered = failedStep > registerClientStep;
    {
      ClientScenario recovery("recover", "sweep-recovery");
      recovery.runAll();
      settingsServerCalls += recovery.settingsServerCalls();
    }
    const auto more = capture.take();
    records.insert(records.end(), more.begin(), more.end());
    countEvents(records);

    std::size_t failingUnregistered = 0;
    std::size_t recoveryUnregistered = 0;
    for (const auto& record : records) {
      failingUnregistered +=
          sorv_test::isUnregisteredClient(record, "sweep-failing");
      recoveryUnregistered +=
          sorv_test::isUnregisteredClient(record, "sweep-recovery");
    }
    EXPECT_EQ(failingUnregistered, registered ? 1u : 0u)
        << "the failed session was not unregistered exactly once";
    // Once, by the client: the host's tear-down unregisters only the
    // sessions that their clients have not ended.
    EXPECT_EQ(recoveryUnregistered, 1u);

    // Everything made since the failing run began has been destroyed, but
    // an SNMP settings server whose construction failed: it traced
    // "Created" and never lived.
    sorvtest::Lifetimes lifetimes;
    lifetimes.add(records);
    EXPECT_TRUE(lifetimes.problems().empty()) << lifetimes.problems().front();
    const bool snmpConstructionFailed = step == "getSnmpSettingsServer" ||
                                        step == "second getSnmpSettingsServer";
    EXPECT_EQ(lifetimes.alive("varn::hadrix::sorv::SnmpSettings"),
              snmpConstructionFailed ? 1u : 0u);
    EXPECT_EQ(lifetimes.aliveTotal(), snmpConstructionFailed ? 1u : 0u)
        << lifetimes.describe();

    const Holders after = Holders::now();
    EXPECT_EQ(after.snmp, baseline_.snmp);
    EXPECT_EQ(after.ipp, baseline_.ipp);
    EXPECT_EQ(after.pavlix, baseline_.pavlix);
    EXPECT_EQ(after.wsd, baseline_.wsd);
    EXPECT_EQ(after.observers, 0u);
    EXPECT_EQ(varn::iface::sorvi::connectServer(), nullptr);
    if (::testing::Test::HasFailure()) break;  // one failing point is enough
  }

  // Every getSettingsServer call after the process's first was reported.
  EXPECT_EQ(settingsServerEvents,
            static_cast<std::size_t>(settingsServerCalls - 1));

  std::cout << "fault points tried: " << total << " (one session of "
            << perStep.size() << " steps); "
            << (::testing::Test::HasFailure() ? "NOT every one held"
                                              : "every one held")
            << "\n";
  for (const auto& entry : failedByName) {
    std::cout << "  " << entry.first << ": " << entry.second << "\n";
  }
}

}  // namespace
