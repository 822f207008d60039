// The responder's lasting state in its folder (file "state"): the device's
// endpoint address, made once and kept; the AppSequence InstanceId, one up
// at every start; and the metadata version with the digest of the metadata
// it stands for.
//
// The file is three lines, "endpoint URN", "instance N", "metadata V DIGEST";
// a file that is not exactly that is refused (the endpoint would otherwise
// change without a word). Raises std::runtime_error naming the file. One
// thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "services/wsd/service_folder.h"

namespace varn::sorvhost::wsd {

struct WsdState {
  std::string endpoint;  // "urn:uuid:..."
  std::uint64_t instanceId = 0;
  std::uint64_t metadataVersion = 1;
  std::string metadataDigest;  // 16 hex digits, empty before the first
};

constexpr const char* kStateFile = "state";

// The state as written, and read back; parseState gives nullopt for text
// that is not exactly three such lines.
std::string formatState(const WsdState& state);
std::optional<WsdState> parseState(const std::string& text);

// The state of a new start: read (a new endpoint on a folder without one),
// its InstanceId raised above the stored one and to at least `now` (seconds
// since the epoch, so that a lost folder does not take it back). Nothing is
// written: the caller saves it before it announces anything.
WsdState nextState(const ServiceFolder& folder, std::uint64_t now);

// Writes `state` durably.
void saveState(const ServiceFolder& folder, const WsdState& state);

// The device's UUID: its endpoint's, without "urn:uuid:", which the IPP
// server and the DNS-SD announcement state too. A folder without a state
// gets one, with a new endpoint, so that the responder starts with it.
std::string deviceUuid(const ServiceFolder& folder);

}  // namespace varn::sorvhost::wsd
