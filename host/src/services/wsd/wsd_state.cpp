// Reading and writing the responder's state file.
#include "services/wsd/wsd_state.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "services/wsd/wsd_messages.h"

namespace varn::sorvhost::wsd {

namespace {

// Converts the responder's state to its three-line text and back, and works out the state a new
// start begins with. nextState() passes the stored text through parseState(), which accepts only
// what formatState() would itself write, and saveState() stores that same form. Nothing is
// remembered between calls, so a raised instance number is lost unless the caller hands the result
// to saveState().
constexpr std::size_t kMaxStateBytes = 4096;

bool parseNumber(const std::string& word, std::uint64_t& out) {
  // Nineteen digits reach at most 9999999999999999999, below the 64-bit limit of
  // 18446744073709551615, so strtoull cannot overflow; a 20-digit number is refused even where it
  // would fit.
  if (word.empty() || word.size() > 19 ||
      !std::all_of(word.begin(), word.end(),
                   [](unsigned char c) { return std::isdigit(c); })) {
    return false;
  }
  out = std::strtoull(word.c_str(), nullptr, 10);
  return true;
}

bool isUuidUrn(const std::string& text) {
  const std::string prefix = "urn:uuid:";
  if (text.size() != prefix.size() + 36 || text.compare(0, 9, prefix) != 0) {
    return false;
  }
  for (std::size_t i = 0; i < 36; ++i) {
    const char c = text[prefix.size() + i];
    // The dashes part the 36 characters into groups of 8, 4, 4, 4 and 12.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace

std::string formatState(const WsdState& state) {
  return "endpoint " + state.endpoint + "\ninstance " +
         std::to_string(state.instanceId) + "\nmetadata " +
         std::to_string(state.metadataVersion) + " " +
         (state.metadataDigest.empty() ? "-" : state.metadataDigest) + "\n";
}

std::optional<WsdState> parseState(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) return std::nullopt;  // no last line end
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() != 3) return std::nullopt;
  const auto endpoint = split(lines[0]);
  const auto instance = split(lines[1]);
  const auto metadata = split(lines[2]);
  WsdState state;
  if (endpoint.size() != 2 || endpoint[0] != "endpoint" ||
      !isUuidUrn(endpoint[1]) || instance.size() != 2 ||
      instance[0] != "instance" ||
      !parseNumber(instance[1], state.instanceId) || metadata.size() != 3 ||
      metadata[0] != "metadata" ||
      !parseNumber(metadata[1], state.metadataVersion)) {
    return std::nullopt;
  }
  state.endpoint = endpoint[1];
  state.metadataDigest = metadata[2] == "-" ? std::string() : metadata[2];
  // Writing the parsed values out again catches what split() and parseNumber() let through, such
  // as doubled blanks or a carriage return: "instance 007" parses as 7, is written as "instance 7"
  // and so is refused.
  if (formatState(state) != text) return std::nullopt;
  return state;
}

WsdState nextState(const ServiceFolder& folder, std::uint64_t now) {
  std::string text;
  WsdState state;
  if (folder.read(kStateFile, kMaxStateBytes, text)) {
    const auto parsed = parseState(text);
    if (!parsed) {
      throw std::runtime_error((folder.path() / kStateFile).string() +
                               " is damaged; it is left as it is (delete it "
                               "to give the printer a new endpoint address)");
    }
    state = *parsed;
  } else {
    state.endpoint = "urn:uuid:" + newUuid();
  }
  // Stored 100 with `now` 50 gives 101, so a clock set back cannot repeat a number; stored 100
  // with `now` 5000 gives 5000.
  state.instanceId = std::max(state.instanceId + 1, now);
  return state;
}

void saveState(const ServiceFolder& folder, const WsdState& state) {
  folder.replace(kStateFile, formatState(state));
}

std::string deviceUuid(const ServiceFolder& folder) {
  std::string text;
  const bool stored = folder.read(kStateFile, kMaxStateBytes, text);
  WsdState state = nextState(folder, 0);
  if (!stored) {
    state.instanceId = 0;  // the responder's first start raises it
    saveState(folder, state);
  }
  return state.endpoint.substr(std::string("urn:uuid:").size());
}

}  // namespace varn::sorvhost::wsd
