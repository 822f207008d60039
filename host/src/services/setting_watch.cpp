// SettingWatch: the poll of the watched settings (see setting_watch.h).
#include "services/setting_watch.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <utility>

namespace varn::sorvhost {

SettingWatch::SettingWatch(Read read, std::function<void()> freshen,
                           std::chrono::milliseconds interval, Note note)
    : read_(std::move(read)),
      freshen_(std::move(freshen)),
      interval_(interval),
      note_(std::move(note)) {}

SettingWatch::~SettingWatch() { stop(); }

std::string SettingWatch::watch(
    const std::string& key,
    std::function<void(const std::string& value)> changed) {
  // Both calls may raise, and the key is added only after them, so a failed watch() leaves nothing
  // behind.
  if (freshen_) freshen_();
  std::vector<std::string> values = read_({key});
  std::string value = values.empty() ? std::string() : std::move(values[0]);
  // The value just read is the baseline poll() compares with. No lock guards this list, so it must
  // be complete before start().
  watched_.push_back({key, value, std::move(changed)});
  return value;
}

void SettingWatch::start() {
  if (thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared so that the watch can be started again after a stop().
    stopping_ = false;
  }
  thread_ = std::thread([this] { run(); });
}

void SettingWatch::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so it cannot fall between run()'s test of the flags and its sleep,
    // where the wake would be lost.
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SettingWatch::pollNow() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pollNow_ = true;
  }
  wake_.notify_all();
}

void SettingWatch::run() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait_for(lock, interval_, [this] { return stopping_ || pollNow_; });
      if (stopping_) return;
      // Cleared before the poll: a pollNow() that comes while poll() runs sets it again and brings
      // one more poll without a wait.
      pollNow_ = false;
    }
    poll();
  }
}

void SettingWatch::poll() {
  if (watched_.empty()) return;
  std::vector<std::string> keys;
  keys.reserve(watched_.size());
  for (const Watched& w : watched_) keys.push_back(w.key);
  std::vector<std::string> values;
  try {
    if (freshen_) freshen_();
    values = read_(keys);
  } catch (const std::exception& e) {
    // The text is compared, so a failure that lasts over many polls is said once, while a
    // different one is said again.
    if (failure_ != e.what()) {
      failure_ = e.what();
      if (note_) {
        note_("cannot read the watched settings: " + failure_ +
              "; they keep the values last read");
      }
    }
    return;
  }
  if (!failure_.empty()) {
    failure_.clear();
    if (note_) note_("the watched settings can be read again");
  }
  // A read that returns fewer values than keys leaves the remaining keys as they were.
  const std::size_t n = std::min(values.size(), watched_.size());
  for (std::size_t i = 0; i < n; ++i) {
    Watched& w = watched_[i];
    if (values[i] == w.value) continue;
    w.value = std::move(values[i]);
    if (w.changed) w.changed(w.value);
  }
}

std::optional<bool> parseSwitch(const std::string& value, bool byDefault) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  auto begin = std::find_if_not(value.begin(), value.end(), blank);
  // For a value of blanks alone, begin is the string's end and end is its start; the loop
  // therefore tests with < and word stays empty.
  auto end = std::find_if_not(value.rbegin(), value.rend(), blank).base();
  std::string word;
  for (auto c = begin; c < end; ++c) {
    word += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  }
  // Tests the value as given, not the trimmed word: an empty string yields byDefault, while blanks
  // alone end as nullopt.
  if (value.empty()) return byDefault;
  if (word == "true" || word == "on" || word == "yes" || word == "1") {
    return true;
  }
  if (word == "false" || word == "off" || word == "no" || word == "0") {
    return false;
  }
  return std::nullopt;
}

bool watchSwitch(SettingWatch& watch, const std::string& key, bool byDefault,
                 std::function<void(bool on)> apply,
                 const SettingWatch::Note& note) {
  // The state as the handler last applied it; the handler alone uses it,
  // on the watch's thread.
  auto state = std::make_shared<bool>(byDefault);
  const auto refused = [key, note](const std::string& value, bool kept) {
    if (note) {
      note(key + "=\"" + value + "\" is neither true nor false; it stays " +
           (kept ? "true" : "false"));
    }
  };
  const std::string now =
      watch.watch(key, [state, byDefault, apply = std::move(apply),
                        refused](const std::string& value) {
        const std::optional<bool> on = parseSwitch(value, byDefault);
        if (!on) {
          refused(value, *state);
          return;
        }
        // A new spelling of the same state, such as "on" becoming "1", is a change to poll() but
        // does not reach apply.
        if (*on == *state) return;
        *state = *on;
        apply(*on);
      });
  // The handler does not get the first value, so it is parsed here; apply is not called for it,
  // and the caller learns the state from the return value.
  const std::optional<bool> on = parseSwitch(now, byDefault);
  if (!on) refused(now, byDefault);
  *state = on.value_or(byDefault);
  return *state;
}

}  // namespace varn::sorvhost
