// The SNMP engine's state that outlives a run (RFC 3414): its engine ID,
// made once and kept, and its boot count, one more at every start. Pure
// text in and out; the agent's files module reads and writes the file.
//
// The file, snmp-agent/engine, is the agent's own:
//   # Written by sorv-host serve: ...
//   engineID 80001f8880...
//   boots 3
// Threads: none of its own; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varn::sorvhost::snmp {

// The largest boot count; RFC 3414 keeps it there once it is reached.
constexpr std::int64_t kMaxBoots = 2147483647;
// The largest engine file the agent reads.
constexpr std::size_t kMaxEngineFileBytes = 4096;

struct EngineState {
  std::vector<unsigned char> id;  // 5 to 32 octets
  std::int64_t boots = 0;         // 1 to kMaxBoots
};

// The state in the agent's file, or "LINE: what is wrong".
std::optional<std::string> parseEngineState(const std::string& text,
                                            EngineState& state);

// The file's text for `state`.
std::string formatEngineState(const EngineState& state);

// What an older serve left in Net-SNMP's persistent file: its engine ID
// ("oldEngineID 0x...") and boot count ("engineBoots N"); every other line
// that is not blank or a comment is counted in `ignored` and not taken.
// False when the file holds no valid engine ID.
bool parseLegacyEngineState(const std::string& text, EngineState& state,
                            int& ignored);

// The `size` octets that 2 * `size` hex digits (either case) give, into
// `out`; false when `text` is not exactly that.
bool parseHexOctets(const std::string& text, unsigned char* out,
                    std::size_t size);

// The engine ID in hex, lower case, no prefix.
std::string engineIdHex(const std::vector<unsigned char>& id);

}  // namespace varn::sorvhost::snmp
