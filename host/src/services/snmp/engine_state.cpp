// Reading and writing the engine state's text; see engine_state.h.
#include "services/snmp/engine_state.h"

#include <sstream>

namespace varn::sorvhost::snmp {
namespace {

// Takes 10 to 64 hex digits after an optional 0x, which is 5 to 32 octets: "0x8000000001" leaves
// 10 digits and gives 5 octets. On failure id keeps its old value.
bool parseHexId(std::string text, std::vector<unsigned char>& id) {
  if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) {
    text = text.substr(2);
  }
  if (text.size() < 10 || text.size() > 64 || text.size() % 2 != 0) {
    return false;
  }
  // Decoded into a buffer of its own, since parseHexOctets may have written some octets before it
  // meets a bad digit.
  std::vector<unsigned char> bytes(text.size() / 2);
  if (!parseHexOctets(text, bytes.data(), bytes.size())) return false;
  id = std::move(bytes);
  return true;
}

bool parseBoots(const std::string& text, std::int64_t& boots) {
  // At most 10 digits, so the sum stays below 10^10 and cannot overflow 64 bits before it is
  // compared with kMaxBoots.
  if (text.empty() || text.size() > 10) return false;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > kMaxBoots) return false;
  boots = value;
  return true;
}

// The line's first word and the rest, blanks trimmed.
void splitLine(const std::string& line, std::string& word, std::string& rest) {
  const std::size_t start = line.find_first_not_of(" \t\r");
  if (start == std::string::npos) {
    word.clear();
    rest.clear();
    return;
  }
  const std::size_t end = line.find_first_of(" \t", start);
  word = line.substr(start, end == std::string::npos ? end : end - start);
  rest.clear();
  if (end == std::string::npos) return;
  const std::size_t from = line.find_first_not_of(" \t", end);
  // The carriage return of a CRLF line end is trimmed here too: "boots  7 \r" gives from and to
  // both 7, so rest is "7".
  const std::size_t to = line.find_last_not_of(" \t\r");
  if (from != std::string::npos) rest = line.substr(from, to + 1 - from);
}

}  // namespace

// Strict: an unknown word, a second line of either kind or a missing one is an error, so the
// caller stops rather than replace an engine ID it could not read. The error starts with the line
// number, to which openAgentFiles puts the path in front.
std::optional<std::string> parseEngineState(const std::string& text,
                                            EngineState& state) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  bool haveId = false;
  bool haveBoots = false;
  // Filled apart from state, which changes only once the whole text has passed.
  EngineState read;
  while (std::getline(lines, line)) {
    ++number;
    std::string word;
    std::string rest;
    splitLine(line, word, rest);
    if (word.empty() || word[0] == '#') continue;
    const std::string at = std::to_string(number) + ": ";
    if (word == "engineID" && !haveId) {
      if (!parseHexId(rest, read.id)) {
        return at + "the engine ID is not 5 to 32 octets in hex";
      }
      haveId = true;
    } else if (word == "boots" && !haveBoots) {
      // parseBoots lets 0 through, which the legacy file may hold; here it is refused, as the
      // count saved at a first start is 1.
      if (!parseBoots(rest, read.boots) || read.boots < 1) {
        return at + "the boot count is not a number from 1 to " +
               std::to_string(kMaxBoots);
      }
      haveBoots = true;
    } else if (word == "engineID" || word == "boots") {
      return at + "a second " + word + " line";
    } else {
      return at + "a line the agent does not write";
    }
  }
  if (!haveId || !haveBoots) {
    // Names the line after the last: a text of three lines without a count is reported at 4.
    return std::to_string(number + 1) + ": the file ends without " +
           (haveId ? "the boot count" : "the engine ID");
  }
  state = std::move(read);
  return std::nullopt;
}

// The two words and the # lines must stay as parseEngineState knows them, or the next start
// refuses the file.
std::string formatEngineState(const EngineState& state) {
  return "# Written by sorv-host serve: the SNMP engine's ID, made at its "
         "first start,\n# and its boot count, one more at every start "
         "(RFC 3414).\nengineID " +
         engineIdHex(state.id) + "\nboots " + std::to_string(state.boots) +
         "\n";
}

// Lenient, unlike parseEngineState: what it cannot use is counted in ignored and passed over, and
// of repeated lines the last valid one wins. Only the ID is required; ignored is set even when the
// result is false.
bool parseLegacyEngineState(const std::string& text, EngineState& state,
                            int& ignored) {
  std::istringstream lines(text);
  std::string line;
  EngineState read;
  bool haveId = false;
  ignored = 0;
  while (std::getline(lines, line)) {
    std::string word;
    std::string rest;
    splitLine(line, word, rest);
    if (word.empty() || word[0] == '#') continue;
    if (word == "oldEngineID" && parseHexId(rest, read.id)) {
      haveId = true;
    } else if (word == "engineBoots" && parseBoots(rest, read.boots)) {
    } else {
      ++ignored;
    }
  }
  if (!haveId) return false;
  state = std::move(read);
  return true;
}

bool parseHexOctets(const std::string& text, unsigned char* out,
                    std::size_t size) {
  // Keeps text[k] within the text for every octet of out.
  if (text.size() != 2 * size) return false;
  for (std::size_t i = 0; i < size; ++i) {
    int byte = 0;
    for (std::size_t k = 2 * i; k < 2 * i + 2; ++k) {
      const char c = text[k];
      int v;
      if (c >= '0' && c <= '9') {
        v = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        v = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        v = c - 'A' + 10;
      } else {
        return false;
      }
      // The high digit comes first: "a3" gives 10, then 10 * 16 + 3 = 163.
      byte = byte * 16 + v;
    }
    out[i] = static_cast<unsigned char>(byte);
  }
  return true;
}

std::string engineIdHex(const std::vector<unsigned char>& id) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : id) {
    // Always two digits an octet, so 10 becomes "0a" and parseHexId finds the even length it
    // needs.
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

}  // namespace varn::sorvhost::snmp
