// The load test: 16 threads act as remote-management clients at once while
// the SNMP back end notifies from a thread of its own; then the host tears
// the server down, the notifications still going. Bounded by rounds, not
// by time.
//
// Checked afterwards, from the trace records (level 2) and the store: every
// session registered is unregistered exactly once by the tear-down (and
// once before by its client, where the client ended it); every
// getSettingsServer call after the process's first is reported, no more,
// no less; every object of the system made has been destroyed; every
// setting written is there; every client's listener heard the notification
// it made. Under tsan, no report; under asan, nothing leaks.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/base64.h"
#include "support/client_scenario.h"
#include "support/lifetimes.h"
#include "support/setting_item.h"
#include "trace_capture.h"
#include "velk/velk.h"

namespace {

using sorvtest::backends;
using varn::iface::sorvi::SettingItem;

constexpr int kThreads = 16;
constexpr int kRounds = 32;
constexpr int kKeysPerThread = 2;

std::string plainKey(int thread, int k) {
  return "LOAD_T" + std::to_string(thread) + "_K" + std::to_string(k);
}
std::string secretKey(int thread) {
  return "T" + std::to_string(thread) + "_ATTR_SNMP_ADMIN_PASSWORD";
}
std::string sessionName(int thread, int round) {
  return "load-" + std::to_string(thread) + "-" + std::to_string(round);
}
// Clients whose round is odd end their session themselves; the others just
// let go of it.
bool endsItsSession(int round) { return round % 2 == 1; }

using sorvtest::settingItem;

// What one client thread did and saw.
struct ClientTally {
  long operations = 0;
  int settingsServerCalls = 0;
  int wrongReads = 0;
  int unheardNotifications = 0;
  int wrongAnswers = 0;
  std::map<std::string, std::string> lastPlain;  // key: last value written
  std::string lastPassword;
};

void client(int thread, ClientTally& tally) {
  const auto server = varn::iface::sorvi::connectServer();
  if (!server) {
    ++tally.wrongAnswers;
    return;
  }
  for (int round = 0; round < kRounds; ++round) {
    const auto session = server->registerClient(sessionName(thread, round));
    const auto settings = server->getSettingsServer("load");
    ++tally.settingsServerCalls;
    tally.operations += 2;

    std::vector<SettingItem> items;
    std::vector<std::string> keys;
    for (int k = 0; k < kKeysPerThread; ++k) {
      const std::string value = "v" + std::to_string(round);
      items.push_back(settingItem(plainKey(thread, k), value));
      keys.push_back(plainKey(thread, k));
      tally.lastPlain[plainKey(thread, k)] = value;
    }
    items.push_back(settingItem("LOAD_SHARED", "t" + std::to_string(thread)));
    if (round % 8 == 0) {
      tally.lastPassword = "load-password-" + std::to_string(thread) + "-" +
                           std::to_string(round);
      items.push_back(settingItem(secretKey(thread),
                                  sorvtest::base64Encode(tally.lastPassword)));
    }
    settings->setSetting(items);
    const auto read = settings->getSetting(keys);
    tally.operations += 2;
    for (std::size_t i = 0; i < read.size(); ++i) {
      tally.wrongReads += read[i].getValue() != tally.lastPlain[keys[i]];
    }
    tally.wrongReads += read.size() != keys.size();

    const auto snmp = session->getSnmpSettingsServer();
    const auto listener = std::make_shared<sorvtest::RecordingListener>();
    const auto status = snmp->getInputChannelStatusServer(listener);
    tally.wrongAnswers +=
        status->getNumberOfChannelOnLine() != sorvtest::kChannels;
    tally.wrongAnswers += snmp->getSnmpAlertErrorInfoList().size() !=
                          sorvtest::alertEntries().size();
    tally.operations += 4;
    // A notification of this client's own reaches its listener before
    // notify() returns, whatever else is notified meanwhile.
    const int value = thread * 100000 + round;
    backends().snmp->notify(value);
    tally.unheardNotifications += !listener->heard(value);

    if (round % 4 == 0) {
      tally.wrongAnswers +=
          session->getPavlixSettingsServer()->getFormattedText() !=
          "Pavlix (accounting): ready";
      session->getIppSettingsServer()->ippForwardedCall("load", value);
      tally.wrongAnswers +=
          session->getWsdPrintSettingsServer()->wsdForwardedCall8(60) != 60;
      tally.operations += 6;
    }
    if (endsItsSession(round)) {
      session->unregisterClient();
      ++tally.operations;
    }
  }
}

TEST(LoadTest, SixteenClientsAtOnceThenTheTearDown) {
  velk::useMemory();
  sorvtest::setUpPlatform();
  std::vector<std::pair<std::string, std::string>> keyTypes{
      {"LOAD_SHARED", "rem"}};
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeysPerThread; ++k)
      keyTypes.push_back({plainKey(t, k), "rem"});
    keyTypes.push_back({secretKey(t), "rem"});
  }
  velk::addKeyTypes(keyTypes);
  const long snmpHolders = backends().snmp.use_count();

  sorv_test::TraceCapture capture(2);
  auto server = std::static_pointer_cast<varn::hadrix::sorv::SorvServer>(
      varn::hadrix::sorv::SorvServer::getInstance());
  server->registerServer();

  std::atomic<bool> notifying{true};
  std::atomic<long> notifications{0};
  std::thread notifier([&] {
    for (int value = 1; notifying.load(); ++value) {
      backends().snmp->notify(-value);
      ++notifications;
      std::this_thread::yield();
    }
  });

  std::vector<ClientTally> tallies(kThreads);
  std::vector<std::thread> clients;
  for (int t = 0; t < kThreads; ++t) {
    clients.emplace_back(client, t, std::ref(tallies[t]));
  }
  for (auto& c : clients) c.join();
  const auto duringLoad = capture.take();

  // The host's tear-down, the back end still notifying.
  server->unregisterServer();
  server.reset();
  notifying = false;
  notifier.join();
  const auto duringTearDown = capture.take();

  long operations = 0;
  int settingsServerCalls = 0;
  for (const auto& tally : tallies) {
    operations += tally.operations;
    settingsServerCalls += tally.settingsServerCalls;
    EXPECT_EQ(tally.wrongReads, 0);
    EXPECT_EQ(tally.unheardNotifications, 0);
    EXPECT_EQ(tally.wrongAnswers, 0);
  }

  // Each session: unregistered once, by its client if it ended it, else by
  // the tear-down.
  std::size_t sessionsChecked = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int round = 0; round < kRounds; ++round) {
      const std::string name = sessionName(t, round);
      const auto byName = [&](const std::vector<sorv_test::Rec>& records) {
        std::size_t n = 0;
        for (const auto& r : records)
          n += sorv_test::isUnregisteredClient(r, name);
        return n;
      };
      EXPECT_EQ(byName(duringLoad), endsItsSession(round) ? 1u : 0u) << name;
      EXPECT_EQ(byName(duringTearDown), endsItsSession(round) ? 0u : 1u)
          << name;
      ++sessionsChecked;
    }
  }

  std::size_t events = 0;
  for (const auto* records : {&duringLoad, &duringTearDown}) {
    for (const auto& record : *records)
      events += sorv_test::isSettingsServerEvent(record);
  }
  EXPECT_EQ(events, static_cast<std::size_t>(settingsServerCalls - 1))
      << "the settings-server call count is not exact";

  sorvtest::Lifetimes lifetimes;
  lifetimes.add(duringLoad);
  lifetimes.add(duringTearDown);
  EXPECT_TRUE(lifetimes.problems().empty()) << lifetimes.problems().front();
  EXPECT_EQ(lifetimes.aliveTotal(), 0u) << lifetimes.describe();
  EXPECT_EQ(backends().snmp->observerCount(), 0u);
  EXPECT_EQ(backends().snmp.use_count(), snmpHolders);
  EXPECT_EQ(varn::iface::sorvi::connectServer(), nullptr);

  // Nothing written was lost.
  for (int t = 0; t < kThreads; ++t) {
    for (const auto& [key, value] : tallies[t].lastPlain) {
      EXPECT_EQ(velk::read(key), value) << key;
    }
    EXPECT_EQ(velk::readSecret(secretKey(t)),
              sorvtest::hashedKey(tallies[t].lastPassword));
  }
  const std::string shared = velk::read("LOAD_SHARED");
  EXPECT_TRUE(shared.size() > 1 && shared[0] == 't') << shared;

  std::cout << "load: " << kThreads << " client threads, " << operations
            << " operations, " << sessionsChecked << " sessions, "
            << notifications.load() << " notifications from the back end's "
            << "thread; "
            << (::testing::Test::HasFailure() ? "NOT all held" : "nothing lost")
            << "\n";
}

}  // namespace
