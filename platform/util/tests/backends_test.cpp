// The in-memory back ends: what their operations answer, the state that the
// host and the tests set, and which operations pass a fault point.
#include "util/Backends.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fault/fault.h"
#include "fault/testing.h"

namespace com_varn::si::hadrix::util {
namespace {

using Strings = std::vector<std::string>;

class IdleObserver : public InputChannelObserver {
 public:
  ~IdleObserver() override = default;
  void update(int) override {}
};

// A port handler (the running agent) decides whether a port in range is
// taken; one out of range never reaches it.
TEST(SnmpBackendTest, PortHandlerDecidesAndOutOfRangeNeverAsks) {
  SnmpBackend backend;
  backend.setPort(1161);
  std::vector<std::int32_t> asked;
  backend.setPortHandler([&](std::int32_t port) {
    asked.push_back(port);
    return port != 2000;
  });
  const std::vector<std::tuple<std::int32_t, bool, std::int32_t>> cases = {
      {1200, true, 1200},
      {2000, false, 1200},
      {0, false, 1200},
      {70000, false, 1200},
      {65535, true, 65535}};
  for (const auto& [port, accepted, after] : cases) {
    EXPECT_EQ(backend.forwardedCall3(port), accepted) << port;
    EXPECT_EQ(backend.port(), after) << port;
  }
  EXPECT_EQ(asked, (std::vector<std::int32_t>{1200, 2000, 65535}));
  backend.setPortHandler({});
  EXPECT_TRUE(backend.forwardedCall3(2000));
  EXPECT_EQ(backend.port(), 2000);
}

// Records the order in which the back end calls its observers.
class OrderObserver : public InputChannelObserver {
 public:
  OrderObserver(std::vector<int>& calls, int id) : calls_(calls), id_(id) {}
  ~OrderObserver() override = default;
  void update(int) override { calls_.push_back(id_); }

 private:
  std::vector<int>& calls_;
  const int id_;
};

// Observers are called in the order they were first added, also after
// removals have left gaps and the gaps have been squeezed out, and after a
// removed observer is added again, and when one that the squeeze moved is
// removed afterwards.
TEST(SnmpBackendTest, ObserversAreCalledOnceEachInTheOrderOfAdding) {
  constexpr int kObservers = 10;
  struct Case {
    const char* name;
    std::vector<int> removed;  // in this order, after adding all
    std::vector<int> readded;
    std::vector<int> removedLast;  // after adding again
  };
  const Case cases[] = {
      {"none removed", {}, {}, {}},
      {"one gap", {3}, {}, {}},
      {"first and last", {0, 9}, {}, {}},
      {"most of them, squeezed", {1, 2, 4, 5, 6, 7, 8}, {}, {}},
      {"all", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, {}},
      {"removed and added again", {2, 5, 6, 7, 8, 9}, {5, 2}, {}},
      // The squeeze moves 6 to 9 to the front; the removal must find 7
      // where it stands now, not where it stood (where 3 stands now).
      {"squeezed, added again, one that moved removed",
       {0, 1, 2, 3, 4, 5},
       {0, 1, 2, 3, 4, 5},
       {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SnmpBackend backend;
    std::vector<int> calls;
    std::vector<std::unique_ptr<OrderObserver>> observers;
    for (int id = 0; id < kObservers; ++id) {
      observers.push_back(std::make_unique<OrderObserver>(calls, id));
      backend.addObserver(observers.back().get());
      backend.addObserver(observers.back().get());  // the same as once
    }
    for (const int id : c.removed) backend.removeObserver(observers[id].get());
    for (const int id : c.readded) backend.addObserver(observers[id].get());
    for (const int id : c.removedLast) {
      backend.removeObserver(observers[id].get());
    }
    std::vector<int> expected;
    for (int id = 0; id < kObservers; ++id) {
      if (std::find(c.removed.begin(), c.removed.end(), id) == c.removed.end())
        expected.push_back(id);
    }
    expected.insert(expected.end(), c.readded.begin(), c.readded.end());
    for (const int id : c.removedLast) {
      expected.erase(std::find(expected.begin(), expected.end(), id));
    }
    backend.notify(1);
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(backend.observerCount(), expected.size());
  }
}

// Variables of a store live there: the back end keeps no copy, so a value
// another writer gives the store is what the back end answers.
TEST(SnmpBackendTest, VariablesOfAStoreAreReadAndWrittenThereOnly) {
  SnmpBackend backend;
  backend.forwardedCall1("sysName", "held in memory");
  backend.forwardedCall1("other", "kept");
  std::map<std::string, std::string> stored = {{"KEY_CONTACT", "desk"}};
  std::vector<std::string> calls;
  auto store = std::make_shared<SnmpVariableStore>();
  store->keys = {{"sysContact", "KEY_CONTACT"}, {"sysName", "KEY_NAME"}};
  store->read = [&](const std::string& key) {
    calls.push_back("read " + key);
    return stored[key];
  };
  store->write = [&](const std::string& key, const std::string& value) {
    calls.push_back("write " + key);
    if (value == "refused") throw std::runtime_error("the store refused it");
    stored[key] = value;
  };
  backend.setVariableStore(store);

  // What memory held for a stored name is gone; the store is asked.
  EXPECT_EQ(backend.forwardedCall2("sysName"), "");
  EXPECT_EQ(backend.forwardedCall2("sysContact"), "desk");
  backend.forwardedCall1("sysName", "printer-7");
  EXPECT_EQ(stored["KEY_NAME"], "printer-7");
  stored["KEY_NAME"] = "renamed elsewhere";
  EXPECT_EQ(backend.forwardedCall2("sysName"), "renamed elsewhere");
  // Other names stay in memory and never reach the store.
  backend.forwardedCall1("other", "changed");
  EXPECT_EQ(backend.forwardedCall2("other"), "changed");
  EXPECT_EQ(stored.count("other"), 0u);
  // The names: memory's and the stored ones with a value, sorted.
  EXPECT_EQ(backend.forwardedCall4(),
            (Strings{"other", "sysContact", "sysName"}));
  stored["KEY_CONTACT"] = "";
  EXPECT_EQ(backend.forwardedCall4(), (Strings{"other", "sysName"}));
  // A refusal of the store reaches the caller.
  EXPECT_THROW(backend.forwardedCall1("sysName", "refused"),
               std::runtime_error);
  EXPECT_EQ(backend.forwardedCall2("sysName"), "renamed elsewhere");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "write KEY_NAME"), 2);

  // Without the store every variable is in memory again; the stored names
  // start empty there.
  backend.setVariableStore(nullptr);
  const std::size_t callsBefore = calls.size();
  EXPECT_EQ(backend.forwardedCall2("sysName"), "");
  backend.forwardedCall1("sysName", "memory");
  EXPECT_EQ(backend.forwardedCall2("sysName"), "memory");
  EXPECT_EQ(calls.size(), callsBefore);
}

TEST(SnmpBackendTest, VariablesPortChannelsAndAlertEntries) {
  SnmpBackend backend;
  EXPECT_EQ(backend.forwardedCall2("sysName"), "");
  backend.forwardedCall1("sysName", "printer");
  backend.forwardedCall1("sysContact", "admin");
  backend.forwardedCall1("sysName", "renamed");
  EXPECT_EQ(backend.forwardedCall2("sysName"), "renamed");
  EXPECT_EQ(backend.forwardedCall4(), (Strings{"sysContact", "sysName"}));

  EXPECT_EQ(backend.port(), 161);
  const std::vector<std::pair<std::int32_t, bool>> ports = {
      {1, true},      {65535, true},
      {0, false},     {-1, false},
      {65536, false}, {std::numeric_limits<std::int32_t>::min(), false}};
  for (const auto& [port, accepted] : ports) {
    const std::int32_t before = backend.port();
    EXPECT_EQ(backend.forwardedCall3(port), accepted) << port;
    EXPECT_EQ(backend.port(), accepted ? port : before) << port;
  }

  EXPECT_EQ(backend.getNumberOfChannelOnLine(), 0);
  backend.setNumberOfChannelOnLine(-3);
  EXPECT_EQ(backend.getNumberOfChannelOnLine(), -3);

  EXPECT_TRUE(backend.getAlertEntries().empty());
  EXPECT_EQ(backend.alertEntriesGeneration(), 0u);
  backend.setAlertEntries({{"10.1", true, "none", "tray", "Tray open"},
                           {"10.2", false, "field", "toner", ""}});
  const auto entries = backend.getAlertEntries();
  // Only a new list moves the count; reading it and the other state do not.
  EXPECT_EQ(backend.alertEntriesGeneration(), 1u);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]->getAlertCode(), "10.1");
  EXPECT_TRUE(entries[0]->isSeverityLevelCritical());
  EXPECT_EQ(entries[0]->getTrainingLevel(), "none");
  EXPECT_EQ(entries[0]->getGroup(), "tray");
  EXPECT_EQ(entries[0]->getDescription(), "Tray open");
  EXPECT_EQ(entries[1]->getAlertCode(), "10.2");
  EXPECT_FALSE(entries[1]->isSeverityLevelCritical());
  EXPECT_EQ(entries[1]->getTrainingLevel(), "field");
  EXPECT_EQ(entries[1]->getGroup(), "toner");
  EXPECT_EQ(entries[1]->getDescription(), "");
  // Entries handed out stay valid when the list is replaced.
  backend.setAlertEntries({});
  EXPECT_EQ(entries[0]->getAlertCode(), "10.1");
  EXPECT_TRUE(backend.getAlertEntries().empty());
  // Each replacement counts, also one by an equal or an empty list.
  EXPECT_EQ(backend.alertEntriesGeneration(), 2u);
  backend.setAlertEntries({});
  EXPECT_EQ(backend.alertEntriesGeneration(), 3u);
}

TEST(IppBackendTest, EachCallSetsAnAttributeAndAnswersItsPreviousValue) {
  IppBackend backend;
  EXPECT_EQ(backend.ippForwardedCall("copies", 3), 0);
  EXPECT_EQ(backend.ippForwardedCall("copies", -7), 3);
  EXPECT_EQ(backend.ippForwardedCall("", 1), 0);
  EXPECT_EQ(backend.attributes(),
            (std::map<std::string, std::int32_t>{{"", 1}, {"copies", -7}}));
}

TEST(PavlixBackendTest, TextsFlagsAndThePageCounter) {
  PavlixBackend backend;
  EXPECT_FALSE(backend.isFirstFlagSet());
  EXPECT_FALSE(backend.isSecondFlagSet());
  EXPECT_NE(backend.getFormatIfFirstFlagClear().find("%s"), std::string::npos);
  EXPECT_NE(backend.getFormatIfFirstFlagSet().find("%s"), std::string::npos);

  backend.setTexts("clear %s", "set %s", "arg");
  backend.setFlags(true, false);
  EXPECT_EQ(backend.getFormatIfFirstFlagClear(), "clear %s");
  EXPECT_EQ(backend.getFormatIfFirstFlagSet(), "set %s");
  EXPECT_EQ(backend.getFormatArgument(), "arg");
  EXPECT_TRUE(backend.isFirstFlagSet());
  EXPECT_FALSE(backend.isSecondFlagSet());

  EXPECT_EQ(backend.pavlixForwardedCall(5), 5);
  EXPECT_EQ(backend.pavlixForwardedCall(-2), 3);
  EXPECT_EQ(backend.pages(), 3);
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(backend.pavlixForwardedCall(kMax - 3), kMax);
  EXPECT_THROW(backend.pavlixForwardedCall(1), std::overflow_error);
  EXPECT_EQ(backend.pages(), kMax);
}

TEST(WsdPrintBackendTest, DiscoveryMetadataAndInterval) {
  WsdPrintBackend backend;
  EXPECT_TRUE(backend.wsdForwardedCall2());
  backend.wsdForwardedCall1(false);
  EXPECT_FALSE(backend.wsdForwardedCall2());

  EXPECT_EQ(backend.wsdForwardedCall3("model"), "");
  EXPECT_EQ(backend.wsdForwardedCall4("model", "X1"), "");
  EXPECT_EQ(backend.wsdForwardedCall4("model", "X2"), "X1");
  backend.wsdForwardedCall4("location", "hall");
  backend.wsdForwardedCall4("modelNumber", "42");
  EXPECT_EQ(backend.wsdForwardedCall3("model"), "X2");
  EXPECT_EQ(backend.wsdForwardedCall5(),
            (Strings{"location", "model", "modelNumber"}));

  EXPECT_EQ(backend.wsdForwardedCall6(0), "location");
  EXPECT_EQ(backend.wsdForwardedCall6(2), "modelNumber");
  EXPECT_EQ(backend.wsdForwardedCall6(3), "");
  EXPECT_EQ(backend.wsdForwardedCall6(-1), "");

  EXPECT_EQ(backend.wsdForwardedCall7("model", 10),
            (Strings{"model", "modelNumber"}));
  EXPECT_EQ(backend.wsdForwardedCall7("model", 1), (Strings{"model"}));
  EXPECT_EQ(backend.wsdForwardedCall7("model", 0), Strings{});
  EXPECT_EQ(backend.wsdForwardedCall7("", 2), (Strings{"location", "model"}));
  EXPECT_EQ(backend.wsdForwardedCall7("zzz", 5), Strings{});

  EXPECT_EQ(backend.interval(), 60);
  EXPECT_EQ(backend.wsdForwardedCall8(30), 60);
  EXPECT_EQ(backend.interval(), 30);
  EXPECT_EQ(backend.wsdForwardedCall8(0), 30);
}

// Each operation of the interfaces passes one named fault point; the set-up
// calls and removeObserver (called from destructors) pass none.
TEST(BackendFaultPointTest, OperationsPassOnePointEachAndSetUpPassesNone) {
  auto snmp = std::make_shared<SnmpBackend>();
  snmp->setAlertEntries({{"c", true, "t", "g", "d"}});
  auto entry = snmp->getAlertEntries().at(0);
  IppBackend ipp;
  PavlixBackend pavlix;
  WsdPrintBackend wsd;
  IdleObserver observer;
  const std::vector<std::pair<std::string, std::function<void()>>> operations =
      {
          {"ISnmpBackend::addObserver", [&] { snmp->addObserver(&observer); }},
          {"ISnmpBackend::forwardedCall1",
           [&] { snmp->forwardedCall1("a", "b"); }},
          {"ISnmpBackend::forwardedCall2", [&] { snmp->forwardedCall2("a"); }},
          {"ISnmpBackend::forwardedCall3", [&] { snmp->forwardedCall3(0); }},
          {"ISnmpBackend::forwardedCall4", [&] { snmp->forwardedCall4(); }},
          {"ISnmpBackend::getAlertEntries", [&] { snmp->getAlertEntries(); }},
          {"ISnmpBackend::getNumberOfChannelOnLine",
           [&] { snmp->getNumberOfChannelOnLine(); }},
          {"ISnmpAlertEntry::getAlertCode", [&] { entry->getAlertCode(); }},
          {"ISnmpAlertEntry::isSeverityLevelCritical",
           [&] { entry->isSeverityLevelCritical(); }},
          {"ISnmpAlertEntry::getTrainingLevel",
           [&] { entry->getTrainingLevel(); }},
          {"ISnmpAlertEntry::getGroup", [&] { entry->getGroup(); }},
          {"ISnmpAlertEntry::getDescription", [&] { entry->getDescription(); }},
          {"IIppBackend::ippForwardedCall",
           [&] { ipp.ippForwardedCall("a", 1); }},
          {"IPavlixBackend::pavlixForwardedCall",
           [&] { pavlix.pavlixForwardedCall(1); }},
          {"IPavlixBackend::getFormatArgument",
           [&] { pavlix.getFormatArgument(); }},
          {"IPavlixBackend::isFirstFlagSet", [&] { pavlix.isFirstFlagSet(); }},
          {"IPavlixBackend::getFormatIfFirstFlagClear",
           [&] { pavlix.getFormatIfFirstFlagClear(); }},
          {"IPavlixBackend::getFormatIfFirstFlagSet",
           [&] { pavlix.getFormatIfFirstFlagSet(); }},
          {"IPavlixBackend::isSecondFlagSet",
           [&] { pavlix.isSecondFlagSet(); }},
          {"IWsdPrintBackend::wsdForwardedCall1",
           [&] { wsd.wsdForwardedCall1(true); }},
          {"IWsdPrintBackend::wsdForwardedCall2",
           [&] { wsd.wsdForwardedCall2(); }},
          {"IWsdPrintBackend::wsdForwardedCall3",
           [&] { wsd.wsdForwardedCall3("k"); }},
          {"IWsdPrintBackend::wsdForwardedCall4",
           [&] { wsd.wsdForwardedCall4("k", "v"); }},
          {"IWsdPrintBackend::wsdForwardedCall5",
           [&] { wsd.wsdForwardedCall5(); }},
          {"IWsdPrintBackend::wsdForwardedCall6",
           [&] { wsd.wsdForwardedCall6(0); }},
          {"IWsdPrintBackend::wsdForwardedCall7",
           [&] { wsd.wsdForwardedCall7("", 1); }},
          {"IWsdPrintBackend::wsdForwardedCall8",
           [&] { wsd.wsdForwardedCall8(1); }},
      };
  for (const auto& [name, operation] : operations) {
    varn::fault::expectOnePoint(name, operation);
  }
  snmp->removeObserver(&observer);

  varn::fault::start(1);
  snmp->setAlertEntries({});
  snmp->setNumberOfChannelOnLine(1);
  snmp->notify(1);
  snmp->removeObserver(&observer);
  snmp->port();
  snmp->observerCount();
  snmp->alertEntriesGeneration();
  ipp.attributes();
  pavlix.setTexts("%s", "%s", "");
  pavlix.setFlags(true, true);
  pavlix.pages();
  EXPECT_EQ(varn::fault::stop(), 0);
}

}  // namespace
}  // namespace com_varn::si::hadrix::util
