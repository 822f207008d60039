// SettingWatch: follows settings of the store that any process may change,
// on a thread of its own, and hands each change to its handler: the way
// serve's services hear of their switches (ATTR_SNMP_ENABLED, ...).
//
// Every interval it calls `freshen`, which brings this process's view of
// the store up to date with the store's file (cheap when nothing changed),
// then `read` for every watched key at once, and calls the handler of each
// key whose value differs from the one it saw last. A `freshen` or `read`
// that raises is said once through `note` (and once more when it works
// again); the values last seen stay, and the watch goes on.
//
// Threads: watch() and watchSwitch() before start(); start() and stop() by
// the owner. The handlers run on the watch's thread, one at a time; they
// must not call stop(), which waits for a running handler. Destruction
// stops. `read`, `freshen` and `note` are called on the watch's thread
// only, except the first read of each key, which watch() makes on the
// caller's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace varn::sorvhost {

class SettingWatch {
 public:
  // The values of `keys`, in their order (one for each key).
  using Read =
      std::function<std::vector<std::string>(const std::vector<std::string>&)>;
  using Note = std::function<void(const std::string&)>;

  SettingWatch(Read read, std::function<void()> freshen,
               std::chrono::milliseconds interval, Note note);
  ~SettingWatch();
  SettingWatch(const SettingWatch&) = delete;
  SettingWatch& operator=(const SettingWatch&) = delete;

  // Watches `key`: `changed` gets each new value. Returns the value now
  // (after a freshen), which `changed` does not get; raises what `read` or
  // `freshen` raise.
  std::string watch(const std::string& key,
                    std::function<void(const std::string& value)> changed);
  // Starts the thread; idempotent.
  void start();
  // Stops the thread and waits for it; idempotent.
  void stop();
  // Has the thread read the settings at once rather than at the end of
  // the interval; nothing when it is not running. Any thread.
  void pollNow();

 private:
  struct Watched {
    std::string key;
    std::string value;
    std::function<void(const std::string&)> changed;
  };
  void run();
  void poll();

  Read read_;
  std::function<void()> freshen_;
  std::chrono::milliseconds interval_;
  Note note_;
  std::vector<Watched> watched_;
  std::string failure_;  // what failed at the last poll, or empty
  std::mutex mutex_;     // guards stopping_
  std::condition_variable wake_;
  bool stopping_ = false;
  bool pollNow_ = false;  // under mutex_
  std::thread thread_;
};

// A switch's value: "true", "on", "yes" or "1" is on, "false", "off", "no"
// or "0" off (in any case, blanks around ignored); empty (never set) is
// `byDefault`; anything else is neither.
std::optional<bool> parseSwitch(const std::string& value, bool byDefault);

// Watches the switch `key` (empty: `byDefault`): `apply` gets each new
// state, on the watch's thread. A value that is neither on nor off is said
// through `note`, naming the key, and leaves the state as it was. Returns
// the state now (`byDefault` for a value that is neither). Raises as
// watch().
bool watchSwitch(SettingWatch& watch, const std::string& key, bool byDefault,
                 std::function<void(bool on)> apply,
                 const SettingWatch::Note& note);

}  // namespace varn::sorvhost
