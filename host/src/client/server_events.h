// The server's diagnostic events as the host hears them. The server says
// that it refused a key only by an event, so a command that must report
// each key's outcome looks at the events its call raised.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace varn::sorvhost {

// Keeps the message of one event. Thread-safe; only the last 64 are kept.
void recordServerEvent(const std::string& message);

// How many events were recorded so far: a mark for serverEventsSince().
std::size_t serverEventCount();

// The messages of the events recorded after `mark`, oldest first.
std::vector<std::string> serverEventsSince(std::size_t mark);

// The first of `events` that names `key` as a word of its own (the server
// shows a NUL in a key as "\0"), or nothing.
std::optional<std::string> eventNaming(const std::vector<std::string>& events,
                                       const std::string& key);

}  // namespace varn::sorvhost
