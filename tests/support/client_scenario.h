// ClientScenario: a whole client session through the real system, as the
// host and one remote-management client make it, in named steps: the host
// creates and registers the server; the client gets the settings server,
// registers, uses every protocol's settings server, listens to the SNMP
// notification, reads and writes plain and secret settings; then it
// unregisters and the host tears the server down. Each step checks its own
// results, and names the fault points of the stand-ins it may pass.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sorv/sorv_server.h"
#include "sorvi/client.h"
#include "support/base64.h"
#include "support/hashed_key.h"
#include "util/Backends.h"
#include "velk/velk.h"

namespace sorvtest {

// Records every value it is notified of.
class RecordingListener
    : public varn::iface::sorvi::IInputChannelStatusListener {
 public:
  // The lock lets a value arrive on one thread while a test reads the list on another.
  void notifyInputChannelStatus(int value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.push_back(value);
  }
  std::vector<int> values() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
  }
  // Searches the copy that values() returns. It takes no lock itself, because values() locks the
  // same non-recursive mutex and a second lock on this thread would not work.
  bool heard(int value) const {
    const auto all = values();
    return std::find(all.begin(), all.end(), value) != all.end();
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<int> values_;
};

inline const com_varn::si::hadrix::util::Backends& backends() {
  return com_varn::si::hadrix::util::processBackends();
}

// The back ends' state that every scenario relies on, and the key catalogue.
inline const std::vector<com_varn::si::hadrix::util::AlertEntryData>&
alertEntries() {
  // Built once, on the first call. setUpPlatform() plants this list and alerts() compares against
  // it, so what is planted and what is expected cannot drift apart.
  static const std::vector<com_varn::si::hadrix::util::AlertEntryData> entries{
      {"10001", true, "trained", "paper", "Paper jam in tray 1"},
      {"10002", false, "none", "toner", "Toner low"},
      {"10003", false, "service", "fuser", "Fuser near end of life"}};
  return entries;
}
// Planted by setUpPlatform() and expected again by the "channel count" step.
constexpr std::int32_t kChannels = 3;

// Must run before a scenario's steps: the alert, channel count, Pavlix and settings steps all
// expect what is planted here. The Pavlix step, for one, expects "Pavlix (accounting): ready",
// which is the second format filled with the last text, and expects both flags to be set.
inline void setUpPlatform() {
  backends().snmp->setAlertEntries(alertEntries());
  backends().snmp->setNumberOfChannelOnLine(kChannels);
  backends().pavlix->setTexts("Pavlix: %s", "Pavlix (accounting): %s", "ready");
  backends().pavlix->setFlags(true, true);
  // Two of the scenario's items use these keys. A key that is not of type "rem" reads back as
  // empty, so without this their stored hashes would not match.
  velk::addKeyTypes({{"ATTR_SNMP_CUSTOMER_PASSWORD_2", "rem"},
                     {"X_ATTR_SNMP_ADMIN_PASSWORD", "rem"}});
}

class ClientScenario {
 public:
  // Steps are meant to run in list order, since a step uses handles that earlier ones stored in
  // the scenario.
  struct Step {
    std::string name;
    std::set<std::string> points;  // the fault points it may pass
    std::function<void()> run;
  };

  // One item of the setSetting step and what the store must then hold under
  // its key: for a secret, the hashed key; nothing for an item that is not
  // to be written.
  struct Item {
    std::string key;
    std::string value;  // as the client sends it
    // Also chooses how stored() reads the key back: readSecret() for a secret, read() for the
    // rest.
    bool secret;
    bool written;
    std::string stored;
  };

  // `tag` tells this run's values apart from another's; `client` names the
  // session.
  ClientScenario(const std::string& tag, std::string client)
      : clientName_(std::move(client)) {
    // One setSetting call carries all of these, so items that are to be written stand among others
    // that are not, and a skipped item must not disturb its neighbours. ATTR_DEVICE_SERIAL is
    // expected to stay empty although a value is sent for it.
    items_ = {
        plain("ATTR_SNMP_SYS_NAME", "name-" + tag),
        secret("ATTR_SNMP_ADMIN_PASSWORD", "admin-password-" + tag),
        {"ATTR_DEVICE_SERIAL", "serial-" + tag, false, false, ""},
        plain("ATTR_SNMP_SYS_LOCATION", "location-" + tag),
        secret("ATTR_SNMP_CUSTOMER_PASSWORD", "short"),
        secret("ATTR_SNMP_CUSTOMER_PASSWORD_2", "customer-password-" + tag),
        secret("X_ATTR_SNMP_ADMIN_PASSWORD", "prefixed-password-" + tag),
        plain("ATTR_SNMP_SYS_CONTACT", "contact-" + tag),
    };
    // The remainder is 0 to 99999, so the result lies between -50000 and 49999, and value_ + 1,
    // which some steps use, cannot overflow. A hash ending in 12345, for example, gives -37655.
    // Equal tags give equal values within one run of the program.
    value_ = static_cast<int>(std::hash<std::string>()(tag) % 100000) - 50000;
    makeSteps();
  }

  // The steps capture `this`, so the steps of a copy would still act on the original scenario.
  ClientScenario(const ClientScenario&) = delete;
  ClientScenario& operator=(const ClientScenario&) = delete;

  const std::vector<Step>& steps() const { return steps_; }
  const std::vector<Item>& items() const { return items_; }
  const std::string& client() const { return clientName_; }
  // Counts the getSettingsServer calls that returned, a null result included; a call that throws
  // is not counted.
  int settingsServerCalls() const { return settingsServerCalls_; }

  // What the store holds under an item's key.
  static std::string stored(const Item& item) {
    // Reads the store directly, not through the client's settings server, so a test can check it
    // even when a step has failed or the handles are gone.
    return item.secret ? velk::readSecret(item.key) : velk::read(item.key);
  }

  // Runs every step; stops after one whose precondition failed, since the
  // next steps would call through what it did not make.
  void runAll() {
    // A failed ASSERT inside a step leaves only that step's function, so the loop has to ask for
    // fatal failures itself. A failed EXPECT does not stop the run. A fatal failure from earlier
    // in the same test also counts, and would end the run after the first step.
    for (const auto& step : steps_) {
      SCOPED_TRACE(step.name);
      step.run();
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

  // State that tests look at after a step failed.
  std::weak_ptr<varn::iface::sorvi::ISnmpSettingsServer> firstSnmp;
  // The scenario shares ownership of both listeners and "drop the handles" leaves them alone, so
  // what they heard can still be read after the session ends.
  const std::shared_ptr<RecordingListener> listenerA =
      std::make_shared<RecordingListener>();
  const std::shared_ptr<RecordingListener> listenerB =
      std::make_shared<RecordingListener>();

 private:
  using SorvServer = varn::hadrix::sorv::SorvServer;

  // The value goes out as it is and must be stored unchanged.
  static Item plain(std::string key, std::string value) {
    return {key, value, false, true, value};
  }
  // The client sends the password in base64, while the store must hold its hashed key: "short"
  // travels as "c2hvcnQ=". When hashedKey() returns empty, the password counts as refused, so the
  // item is marked as not written and its expected stored value is empty.
  static Item secret(std::string key, const std::string& password) {
    const std::string hashed = hashedKey(password);
    return {key, base64Encode(password), true, !hashed.empty(), hashed};
  }

  void add(std::string name, std::set<std::string> points,
           std::function<void()> run) {
    steps_.push_back({std::move(name), std::move(points), std::move(run)});
  }

  // The points of a mediator made to hand out one back end, and `also`.
  static std::set<std::string> mediator(const std::string& getter,
                                        const std::string& also = "") {
    // For example, "getSnmpBackend" alone gives two points, createInstance and getSnmpBackend; a
    // non-empty `also` adds a third.
    std::set<std::string> points{"IRemMediator::createInstance",
                                 "IRemMediator::" + getter};
    if (!also.empty()) points.insert(also);
    return points;
  }

  // Only builds the list; no system call is made until a step runs. The lambdas read the members
  // at that time, so each sees the handles left by the steps before it. Moving a step can
  // therefore make it call through an empty handle.
  void makeSteps() {
    add("getInstance",
        {"IObjectFactory::GetObjectFactory",
         "IObjectFactory::createActiveObject"},
        [this] {
          // The concrete type is kept for the host's calls, such as registerServer() and
          // unregisterServer(). The cast makes no run-time check, but a null stays null and is
          // caught by the assertion.
          server_ =
              std::static_pointer_cast<SorvServer>(SorvServer::getInstance());
          ASSERT_NE(server_, nullptr);
        });
    add("registerServer", {}, [this] { server_->registerServer(); });
    add("connectServer", {}, [this] {
      clientServer_ = varn::iface::sorvi::connectServer();
      // The client must reach the very object the host created, not an equal one. This needs
      // registerServer to have run.
      ASSERT_EQ(clientServer_, server_);
    });
    add("getSettingsServer", {}, [this] {
      settings_ = clientServer_->getSettingsServer("scenario");
      // Counted before the assertion, so a null result is still a call made.
      ++settingsServerCalls_;
      ASSERT_NE(settings_, nullptr);
    });
    add("registerClient", {},
        [this] { session_ = clientServer_->registerClient(clientName_); });

    add("getWsdPrintSettingsServer", mediator("getWsdPrintBackend"),
        [this] { wsd_ = session_->getWsdPrintSettingsServer(); });
    add("WSD-Print calls",
        {"IWsdPrintBackend::wsdForwardedCall1",
         "IWsdPrintBackend::wsdForwardedCall2",
         "IWsdPrintBackend::wsdForwardedCall3",
         "IWsdPrintBackend::wsdForwardedCall4",
         "IWsdPrintBackend::wsdForwardedCall5",
         "IWsdPrintBackend::wsdForwardedCall6",
         "IWsdPrintBackend::wsdForwardedCall7",
         "IWsdPrintBackend::wsdForwardedCall8"},
        [this] { wsdCalls(); });
    add("getIppSettingsServer", mediator("getIppBackend"),
        [this] { ipp_ = session_->getIppSettingsServer(); });
    add("IPP call", {"IIppBackend::ippForwardedCall"}, [this] {
      // Each call is expected to return the value set before it. The result of the first is
      // ignored because it depends on what ran earlier; the second must give back value_.
      ipp_->ippForwardedCall("copies", value_);
      EXPECT_EQ(ipp_->ippForwardedCall("copies", value_ + 1), value_);
    });
    add("getPavlixSettingsServer", mediator("getPavlixBackend"),
        [this] { pavlix_ = session_->getPavlixSettingsServer(); });
    add("Pavlix calls",
        {"IPavlixBackend::isFirstFlagSet",
         "IPavlixBackend::getFormatIfFirstFlagSet",
         "IPavlixBackend::getFormatArgument", "IPavlixBackend::isSecondFlagSet",
         "IPavlixBackend::pavlixForwardedCall"},
        [this] {
          EXPECT_EQ(pavlix_->getFormattedText(), "Pavlix (accounting): ready");
          EXPECT_TRUE(pavlix_->areBothFlagsSet());
          // Passing 0 reads the running total without changing it, so the check holds whatever
          // total earlier runs left behind.
          const auto total = pavlix_->pavlixForwardedCall(0);
          EXPECT_EQ(pavlix_->pavlixForwardedCall(5), total + 5);
        });

    add("getSnmpSettingsServer", mediator("getSnmpBackend"), [this] {
      snmp_ = session_->getSnmpSettingsServer();
      // A weak reference, so that watching the first SNMP server does not keep it alive; "second
      // getSnmpSettingsServer" checks that it has gone.
      firstSnmp = snmp_;
    });
    add("SNMP forwarded calls",
        {"ISnmpBackend::forwardedCall1", "ISnmpBackend::forwardedCall2",
         "ISnmpBackend::forwardedCall3", "ISnmpBackend::forwardedCall4"},
        [this] {
          // The client's name is stored under "sysContact" first, because the next check reads it
          // back and the last one looks for that key among the names.
          snmp_->forwardedCall1("sysContact", clientName_);
          EXPECT_EQ(snmp_->forwardedCall2("sysContact"), clientName_);
          EXPECT_TRUE(snmp_->forwardedCall3(1161));
          EXPECT_FALSE(snmp_->forwardedCall3(0));
          const auto names = snmp_->forwardedCall4();
          EXPECT_NE(std::find(names.begin(), names.end(), "sysContact"),
                    names.end());
        });
    add("SNMP alerts",
        {"ISnmpBackend::getAlertEntries", "ISnmpAlertEntry::getAlertCode",
         "ISnmpAlertEntry::isSeverityLevelCritical",
         "ISnmpAlertEntry::getTrainingLevel", "ISnmpAlertEntry::getGroup",
         "ISnmpAlertEntry::getDescription"},
        [this] { alerts(); });
    add("listen", {"ISnmpBackend::addObserver"}, [this] {
      status_ = snmp_->getInputChannelStatusServer(listenerA);
      ASSERT_NE(status_, nullptr);
    });
    add("channel count",
        mediator("getSnmpBackend", "ISnmpBackend::getNumberOfChannelOnLine"),
        [this] { EXPECT_EQ(status_->getNumberOfChannelOnLine(), kChannels); });
    add("notify", {}, [this] {
      // Sent straight from the back end. The check follows at once, so the value must reach the
      // listener before notify() returns.
      backends().snmp->notify(value_);
      EXPECT_TRUE(listenerA->heard(value_));
    });
    add("listen again", {"ISnmpBackend::addObserver"}, [this] {
      status2_ = snmp_->getInputChannelStatusServer(listenerB);
      // A different value from the first notification tells the two apart: with value_ at 7,
      // listenerB must hear 8 and listenerA must not, which shows that the second registration
      // took the first one's place.
      backends().snmp->notify(value_ + 1);
      EXPECT_TRUE(listenerB->heard(value_ + 1));
      EXPECT_FALSE(listenerA->heard(value_ + 1));
    });
    add("second getSnmpSettingsServer", mediator("getSnmpBackend"), [this] {
      // The session's handle is the only one left to the first.
      snmp_.reset();
      snmp_ = session_->getSnmpSettingsServer();
      // The scenario still holds status_ and status2_, so this also shows that neither keeps the
      // first SNMP server alive.
      EXPECT_TRUE(firstSnmp.expired());
    });

    add("setSetting",
        {"velk::keyType", "velk::write", "velk::writeSecret",
         "IAaiClientSession::Instance", "IAaiClientSession::decodeValue"},
        [this] {
          std::vector<varn::iface::sorvi::SettingItem> items;
          // Items that must not be stored are sent too; getSetting then expects them to read as
          // empty.
          for (const auto& item : items_) {
            items.emplace_back();
            items.back().setKey(item.key);
            items.back().setValue(item.value);
          }
          settings_->setSetting(items);
        });
    add("getSetting", {"velk::keyType", "velk::read", "velk::readSecret"},
        [this] {
          std::vector<std::string> keys;
          for (const auto& item : items_) keys.push_back(item.key);
          const auto read = settings_->getSetting(keys);
          // Fatal, because the loop below indexes both lists by the same position. Results must
          // come back in the order of the keys asked for.
          ASSERT_EQ(read.size(), keys.size());
          for (std::size_t i = 0; i < read.size(); ++i) {
            EXPECT_EQ(read[i].getKey(), keys[i]);
            // A non-"rem" key reads as empty; a refused password was never
            // stored, so its key holds what was there (nothing, here).
            EXPECT_EQ(read[i].getValue(), items_[i].stored) << keys[i];
          }
        });
    add("disconnectServer", {"velk::disconnect"},
        [this] { server_->disconnectServer(); });

    add("unregisterClient", {}, [this] { session_->unregisterClient(); });
    add("unregisterServer", {}, [this] {
      server_->unregisterServer();
      // Once the host has unregistered, a new client must find no server, even though this
      // scenario still holds handles to the old one.
      EXPECT_EQ(varn::iface::sorvi::connectServer(), nullptr);
    });
    // Releases what the scenario owns, the protocol servers before the session and the host's
    // server last. Objects still alive after this step are held by something else.
    add("drop the handles", {}, [this] {
      wsd_.reset();
      ipp_.reset();
      pavlix_.reset();
      status_.reset();
      status2_.reset();
      snmp_.reset();
      session_.reset();
      settings_.reset();
      clientServer_.reset();
      server_.reset();
    });
  }

  // Sets a state, then reads it back, for each pair of calls. The flag is tried both ways, so the
  // result does not depend on its starting state.
  void wsdCalls() {
    wsd_->wsdForwardedCall1(false);
    EXPECT_FALSE(wsd_->wsdForwardedCall2());
    wsd_->wsdForwardedCall1(true);
    EXPECT_TRUE(wsd_->wsdForwardedCall2());
    const std::string key = "model-" + clientName_;
    // The first return value is ignored, since the key may already hold something from an earlier
    // run; the second call must return "first", the value it replaces.
    wsd_->wsdForwardedCall4(key, "first");
    EXPECT_EQ(wsd_->wsdForwardedCall4(key, "second"), "first");
    EXPECT_EQ(wsd_->wsdForwardedCall3(key), "second");
    const auto keys = wsd_->wsdForwardedCall5();
    const auto at = std::find(keys.begin(), keys.end(), key);
    // Fatal, because the position of `at` is used as an index next. That index must lead back to
    // the same key, so wsdForwardedCall6 has to number keys in the order wsdForwardedCall5 lists
    // them.
    ASSERT_NE(at, keys.end());
    EXPECT_EQ(
        wsd_->wsdForwardedCall6(static_cast<std::int32_t>(at - keys.begin())),
        key);
    const auto some = wsd_->wsdForwardedCall7("model-", keys.size());
    EXPECT_NE(std::find(some.begin(), some.end(), key), some.end());
    wsd_->wsdForwardedCall8(30);
    EXPECT_EQ(wsd_->wsdForwardedCall8(60), 30);
  }

  // Compares by position, so the alerts must arrive in the order they were planted. The size check
  // is fatal to keep the indexing in range.
  void alerts() {
    const auto list = snmp_->getSnmpAlertErrorInfoList();
    const auto& entries = alertEntries();
    ASSERT_EQ(list.size(), entries.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].getAlertCode(), entries[i].alertCode);
      EXPECT_EQ(list[i].isSeverityLevelCritical(),
                entries[i].severityLevelCritical);
      EXPECT_EQ(list[i].getTrainingLevel(), entries[i].trainingLevel);
      EXPECT_EQ(list[i].getGroup(), entries[i].group);
      EXPECT_EQ(list[i].getDescription(), entries[i].description);
    }
  }

  std::string clientName_;
  std::vector<Item> items_;
  int value_ = 0;
  int settingsServerCalls_ = 0;
  std::vector<Step> steps_;

  // Members are destroyed in reverse order, so if a run stops before "drop the handles", the
  // status and protocol handles still go before the session, and server_ goes last.
  std::shared_ptr<SorvServer> server_;
  std::shared_ptr<varn::iface::sorvi::ISorv> clientServer_;
  std::shared_ptr<varn::iface::sorvi::ISettings> settings_;
  std::shared_ptr<varn::iface::sorvi::IServerSession> session_;
  std::shared_ptr<varn::iface::sorvi::IWsdPrintSettingsServer> wsd_;
  std::shared_ptr<varn::iface::sorvi::IIppSettingsServer> ipp_;
  std::shared_ptr<varn::iface::sorvi::IPavlixSettingsServer> pavlix_;
  std::shared_ptr<varn::iface::sorvi::ISnmpSettingsServer> snmp_;
  std::shared_ptr<varn::iface::sorvi::IInputChannelStatusServer> status_;
  std::shared_ptr<varn::iface::sorvi::IInputChannelStatusServer> status2_;
};

}  // namespace sorvtest
