// The in-memory back ends of the utility library, with the set-up calls that
// the host and the tests use to give them state.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "util/IIppBackend.h"
#include "util/IPavlixBackend.h"
#include "util/ISnmpBackend.h"
#include "util/IWsdPrintBackend.h"
#include "util/export.h"

namespace com_varn::si::hadrix::util {

struct AlertEntryData {
  std::string alertCode;
  bool severityLevelCritical = false;
  std::string trainingLevel;
  std::string group;
  std::string description;
};

class HADRIXUTIL_API SnmpAlertEntry : public ISnmpAlertEntry {
 public:
  explicit SnmpAlertEntry(AlertEntryData data);
  ~SnmpAlertEntry() override;
  std::string getAlertCode() const override;
  bool isSeverityLevelCritical() const override;
  std::string getTrainingLevel() const override;
  std::string getGroup() const override;
  std::string getDescription() const override;

 private:
  AlertEntryData data_;
};

// Where some of the SNMP back end's variables live instead of its memory:
// `keys` maps a variable's name to the key that holds it, `read` and `write`
// reach that key (the host binds them to the system's settings server). They
// may raise, and are called on the threads of forwardedCall1, 2 and 4,
// outside the back end's lock, so they may block and call the server.
struct SnmpVariableStore {
  std::map<std::string, std::string> keys;
  std::function<std::string(const std::string& key)> read;
  std::function<void(const std::string& key, const std::string& value)> write;
};

class HADRIXUTIL_API SnmpBackend : public ISnmpBackend {
 public:
  SnmpBackend();
  ~SnmpBackend() override;

  void addObserver(InputChannelObserver* observer) override;
  void removeObserver(InputChannelObserver* observer) override;
  void forwardedCall1(const std::string& name,
                      const std::string& value) override;
  std::string forwardedCall2(const std::string& name) override;
  bool forwardedCall3(std::int32_t port) override;
  std::vector<std::string> forwardedCall4() override;
  std::vector<std::shared_ptr<ISnmpAlertEntry>> getAlertEntries() override;
  std::int32_t getNumberOfChannelOnLine() override;

  // Set-up and inspection.
  void setAlertEntries(const std::vector<AlertEntryData>& entries);
  // How many times setAlertEntries() has replaced the list: a reader that
  // saw a count before it read the list holds that list's state, or a newer
  // one, until the count moves. No lock, no fault point; any thread.
  std::uint64_t alertEntriesGeneration() const;
  void setNumberOfChannelOnLine(std::int32_t count);
  // The port as it stands, without asking a port handler.
  void setPort(std::int32_t port);
  // From now on forwardedCall3() asks `handler` to move the agent to a port
  // in range, outside the back end's lock, and keeps the port only when it
  // returns true; an empty handler takes every port in range again. The
  // handler may block; it must not call back into the back end's
  // forwardedCall3().
  void setPortHandler(std::function<bool(std::int32_t)> handler);
  // From now on the variables of `store` live there: forwardedCall1 and 2
  // of such a name write and read the store (what the back end held for it
  // goes), and forwardedCall4 names one while the store holds a value for it
  // that is not empty. Null puts every variable back in memory, empty.
  // Returns once no call uses the store given before.
  void setVariableStore(std::shared_ptr<const SnmpVariableStore> store);
  std::int32_t port() const;
  std::size_t observerCount() const;
  // Calls update(value) on every added observer, on this thread.
  void notify(int value);

 private:
  class StoreUse;
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  // The observers in the order they were added, an empty slot where one was
  // removed, and the slot of each: adding or removing one costs O(1)
  // amortised and a notification O(observers). Empty slots are squeezed
  // out once they are half of the list.
  std::vector<InputChannelObserver*> observers_;
  std::unordered_map<InputChannelObserver*, std::size_t> slots_;
  std::size_t emptySlots_ = 0;
  // Observers whose update() is running, and on which thread: as many as
  // notifications run at once, whatever the number of observers.
  std::vector<std::pair<InputChannelObserver*, std::thread::id>> running_;
  std::vector<std::shared_ptr<ISnmpAlertEntry>> entries_;
  // Raised under the lock after entries_ is replaced.
  std::atomic<std::uint64_t> entriesGeneration_{0};
  std::map<std::string, std::string> variables_;
  std::shared_ptr<const SnmpVariableStore> store_;
  std::size_t storeCalls_ = 0;  // calls using store_ now, on any thread
  std::function<bool(std::int32_t)> portHandler_;
  std::int32_t port_ = 161;
  std::int32_t channels_ = 0;
};

class HADRIXUTIL_API IppBackend : public IIppBackend {
 public:
  IppBackend();
  ~IppBackend() override;
  std::int32_t ippForwardedCall(const std::string& attribute,
                                std::int32_t value) override;
  std::map<std::string, std::int32_t> attributes() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::int32_t> attributes_;
};

class HADRIXUTIL_API PavlixBackend : public IPavlixBackend {
 public:
  PavlixBackend();
  ~PavlixBackend() override;
  std::int64_t pavlixForwardedCall(std::int64_t pages) override;
  std::string getFormatArgument() override;
  bool isFirstFlagSet() override;
  std::string getFormatIfFirstFlagClear() override;
  std::string getFormatIfFirstFlagSet() override;
  bool isSecondFlagSet() override;

  void setTexts(std::string formatIfFirstFlagClear,
                std::string formatIfFirstFlagSet, std::string argument);
  void setFlags(bool first, bool second);
  std::int64_t pages() const;

 private:
  mutable std::mutex mutex_;
  std::string formatIfClear_ = "Pavlix: %s";
  std::string formatIfSet_ = "Pavlix (accounting): %s";
  std::string argument_ = "ready";
  bool first_ = false;
  bool second_ = false;
  std::int64_t pages_ = 0;
};

class HADRIXUTIL_API WsdPrintBackend : public IWsdPrintBackend {
 public:
  WsdPrintBackend();
  ~WsdPrintBackend() override;
  void wsdForwardedCall1(bool enabled) override;
  bool wsdForwardedCall2() override;
  std::string wsdForwardedCall3(const std::string& key) override;
  std::string wsdForwardedCall4(const std::string& key,
                                const std::string& value) override;
  std::int32_t wsdForwardedCall8(std::int32_t seconds) override;
  std::vector<std::string> wsdForwardedCall5() override;
  std::string wsdForwardedCall6(std::int32_t index) override;
  std::vector<std::string> wsdForwardedCall7(const std::string& prefix,
                                             std::size_t max) override;
  // The publishing interval in seconds, read without setting it (the
  // settings interface can only swap it); for the host's responder.
  std::int32_t interval() const;

 private:
  mutable std::mutex mutex_;
  bool enabled_ = true;
  std::map<std::string, std::string> metadata_;
  std::int32_t interval_ = 60;
};

// The process's back ends, which the default mediator hands out.
struct Backends {
  std::shared_ptr<SnmpBackend> snmp;
  std::shared_ptr<IppBackend> ipp;
  std::shared_ptr<PavlixBackend> pavlix;
  std::shared_ptr<WsdPrintBackend> wsd;
};
HADRIXUTIL_API const Backends& processBackends();

}  // namespace com_varn::si::hadrix::util
