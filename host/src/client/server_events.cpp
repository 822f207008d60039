// The events heard, kept in a small ring.
#include "client/server_events.h"

#include <deque>
#include <mutex>

namespace varn::sorvhost {
namespace {

constexpr std::size_t kKept = 64;

struct HeardEvents {
  std::mutex mutex;
  std::deque<std::string> messages;
  // Counts all events ever recorded and does not drop when old messages are discarded; marks
  // depend on that.
  std::size_t count = 0;
};

HeardEvents& log() {
  static HeardEvents* const l = new HeardEvents;
  return *l;
}

std::string shown(const std::string& key) {
  std::string text;
  for (const char c : key) {
    if (c == '\0') {
      text += "\\0";
    } else {
      text += c;
    }
  }
  return text;
}

bool isWordEnd(const std::string& text, std::size_t at) {
  return at >= text.size() || text[at] == ' ' || text[at] == ':' ||
         text[at] == ',';
}

}  // namespace

void recordServerEvent(const std::string& message) {
  HeardEvents& l = log();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.messages.push_back(message);
  if (l.messages.size() > kKept) l.messages.pop_front();
  ++l.count;
}

std::size_t serverEventCount() {
  HeardEvents& l = log();
  std::lock_guard<std::mutex> lock(l.mutex);
  return l.count;
}

std::vector<std::string> serverEventsSince(std::size_t mark) {
  HeardEvents& l = log();
  std::lock_guard<std::mutex> lock(l.mutex);
  const std::size_t recent = l.count > mark ? l.count - mark : 0;
  const std::size_t kept =
      recent < l.messages.size() ? recent : l.messages.size();
  return std::vector<std::string>(l.messages.end() - static_cast<long>(kept),
                                  l.messages.end());
}

std::optional<std::string> eventNaming(const std::vector<std::string>& events,
                                       const std::string& key) {
  // The empty key too: the server names it as nothing between two blanks.
  const std::string word = shown(key);
  for (const std::string& event : events) {
    // Moves on by one character after a rejected match, so a later one is still found. For key
    // "ab" in "xab ab:", the match at 1 follows an "x" and fails; the one at 4 follows a blank,
    // ends at the colon and counts.
    for (std::size_t at = event.find(word); at != std::string::npos;
         at = event.find(word, at + 1)) {
      if ((at == 0 || event[at - 1] == ' ') &&
          isWordEnd(event, at + word.size())) {
        return event;
      }
    }
  }
  return std::nullopt;
}

}  // namespace varn::sorvhost
