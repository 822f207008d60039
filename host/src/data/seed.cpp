// Reading and applying the back ends' seed.
#include "data/seed.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace varn::sorvhost {
namespace {

// Drops blanks and tabs at both ends, and at the back a carriage return too, so that a file with
// CRLF line ends reads like one with plain newlines. The result is a view into the caller's text
// and lives no longer than it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Gives one field more than there are bars: "a||b" yields "a", "" and "b", and an empty value
// yields one empty field. Callers can therefore check the count alone to see whether a bar is
// missing or extra.
std::vector<std::string> splitFields(std::string_view value) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = value.find('|', start);
    // For the last field `bar` is npos; the count is then still larger than what remains, and
    // substr cuts it to the end of the value.
    fields.emplace_back(trim(value.substr(start, bar - start)));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return fields;
}

// Exact lower-case words only; on anything else `out` keeps its value.
bool parseOnOff(std::string_view word, bool& out) {
  if (word == "on") {
    out = true;
  } else if (word == "off") {
    out = false;
  } else {
    return false;
  }
  return true;
}

// Sets `out` only on success. The view is copied first because strtoll needs a terminated string.
bool parseCount(std::string_view word, std::int32_t& out) {
  const std::string text(word);
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an earlier error would
  // otherwise count as this one's.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // A number followed by anything else, such as "12x", leaves `end` short of the terminator and is
  // refused.
  if (errno != 0 || *end != '\0' || value < 0 ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  out = static_cast<std::int32_t>(value);
  return true;
}

}  // namespace

// Besides being a seed in its own right, this text feeds exampleAlerts(), which finds the sample
// alerts by their exact "# alert = " start; changing that spacing loses them.
std::string defaultSeedText() {
  return "# The state that sorv-host gives the printer's back ends at every "
         "start.\n"
         "# Edit it freely; delete it to get these defaults back.\n"
         "#\n"
         "#   channels = COUNT         input channels on line\n"
         "#   snmp.port = PORT         the SNMP agent's UDP port (serve)\n"
         "#   ipp.port = PORT          the IPP server's TCP port (serve)\n"
         "#   alert = CODE | critical or normal | TRAINING LEVEL | GROUP | "
         "DESCRIPTION\n"
         "#                            one line per entry of the alert list\n"
         "#   pavlix.format.clear      status text while the first flag is "
         "clear\n"
         "#   pavlix.format.set        status text while the first flag is "
         "set\n"
         "#   pavlix.argument          what takes the place of the first %s\n"
         "#   pavlix.flags = FIRST SECOND   each on or off\n"
         "\n"
         "channels = 2\n"
         "snmp.port = 1161\n"
         "ipp.port = 8631\n"
         "\n"
         "# A new printer reports no faults: its alert list is empty. "
         "Lines like\n"
         "# these give it entries:\n"
         "# alert = 10033 | normal   | none          | input  | Tray 2 is low "
         "on paper\n"
         "# alert = 30107 | critical | field service | marker | Fuser unit "
         "failure\n"
         "\n"
         "pavlix.format.clear = Pavlix: %s\n"
         "pavlix.format.set = Pavlix (accounting on): %s\n"
         "pavlix.argument = ready\n"
         "pavlix.flags = on off\n";
}

std::vector<com_varn::si::hadrix::util::AlertEntryData> exampleAlerts() {
  const std::string text = defaultSeedText();
  std::string lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    // The prefix is ten characters long. The syntax help above has three blanks after its "#", so
    // it does not match; dropping the first two characters leaves a line that parseSeed() takes.
    if (line.substr(0, 10) == "# alert = ") {
      lines.append(line.substr(2));
      lines += '\n';
    }
    start = end + 1;
  }
  return parseSeed(lines).seed.alerts;
}

// Stops at the first bad line, with `error` set and the seed holding what was read up to there. A
// repeated name overrides the earlier value, except that each "alert" line adds an entry.
SeedResult parseSeed(std::string_view text) {
  SeedResult result;
  Seed& seed = result.seed;
  {
    // Start from the back ends' own defaults for what the file leaves out.
    com_varn::si::hadrix::util::PavlixBackend defaults;
    seed.pavlixFormatIfClear = defaults.getFormatIfFirstFlagClear();
    seed.pavlixFormatIfSet = defaults.getFormatIfFirstFlagSet();
    seed.pavlixArgument = defaults.getFormatArgument();
    seed.pavlixFirstFlag = defaults.isFirstFlagSet();
    seed.pavlixSecondFlag = defaults.isSecondFlagSet();
  }
  int lineNo = 0;
  std::size_t start = 0;
  // With <=, a text ending in a newline gets one more, empty pass, which is skipped; `start` then
  // lies past the size and the loop ends.
  while (start <= text.size()) {
    ++lineNo;
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim(text.substr(start, end - start));
    start = end + 1;
    // A "#" starts a comment only at the front of a line; later on it belongs to the value, so
    // "channels = 2 # two" is an error.
    if (line.empty() || line.front() == '#') continue;

    const auto fail = [&](const std::string& message) {
      result.error = "line " + std::to_string(lineNo) + ": " + message;
      return result;
    };
    // Only the first "=" separates, so a value may contain more of them.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("expected NAME = VALUE");
    const std::string_view name = trim(line.substr(0, eq));
    const std::string_view value = trim(line.substr(eq + 1));

    if (name == "channels") {
      if (!parseCount(value, seed.channels)) {
        return fail("channels takes a count from 0 up");
      }
    } else if (name == "snmp.port") {
      // The number is stored before its range is checked: 70000 is refused, yet stays in the
      // failed result's seed.
      if (!parseCount(value, seed.snmpPort) || seed.snmpPort < 1 ||
          seed.snmpPort > 65535) {
        return fail("snmp.port takes a port from 1 to 65535");
      }
    } else if (name == "ipp.port") {
      if (!parseCount(value, seed.ippPort) || seed.ippPort < 1 ||
          seed.ippPort > 65535) {
        return fail("ipp.port takes a port from 1 to 65535");
      }
    } else if (name == "alert") {
      const std::vector<std::string> f = splitFields(value);
      com_varn::si::hadrix::util::AlertEntryData entry;
      if (f.size() != 5) {
        return fail(
            "alert takes CODE | critical or normal | TRAINING | GROUP | "
            "DESCRIPTION");
      }
      // The code, training level, group and description are taken as they stand, even when empty;
      // only the severity word is checked.
      if (f[1] == "critical") {
        entry.severityLevelCritical = true;
      } else if (f[1] != "normal") {
        return fail("an alert's severity is critical or normal, not \"" + f[1] +
                    "\"");
      }
      entry.alertCode = f[0];
      entry.trainingLevel = f[2];
      entry.group = f[3];
      entry.description = f[4];
      seed.alerts.push_back(std::move(entry));
    } else if (name == "pavlix.format.clear") {
      seed.pavlixFormatIfClear = value;
    } else if (name == "pavlix.format.set") {
      seed.pavlixFormatIfSet = value;
    } else if (name == "pavlix.argument") {
      seed.pavlixArgument = value;
    } else if (name == "pavlix.flags") {
      // The value is already trimmed, so a blank in it means a second word follows. Trimming the
      // rest allows several blanks between the two, while a third word makes parseOnOff() fail.
      const std::size_t blank = value.find_first_of(" \t");
      if (blank == std::string_view::npos ||
          !parseOnOff(value.substr(0, blank), seed.pavlixFirstFlag) ||
          !parseOnOff(trim(value.substr(blank)), seed.pavlixSecondFlag)) {
        return fail("pavlix.flags takes two words, each on or off");
      }
    } else {
      return fail("unknown name \"" + std::string(name) + "\"");
    }
  }
  return result;
}

// Replaces the back ends' values with the seed's, so both back-end pointers must be set. The IPP
// port is not passed on here, as neither back end receives it.
void applySeed(const Seed& seed,
               const com_varn::si::hadrix::util::Backends& backends) {
  backends.snmp->setNumberOfChannelOnLine(seed.channels);
  backends.snmp->setPort(seed.snmpPort);
  backends.snmp->setAlertEntries(seed.alerts);
  backends.pavlix->setTexts(seed.pavlixFormatIfClear, seed.pavlixFormatIfSet,
                            seed.pavlixArgument);
  backends.pavlix->setFlags(seed.pavlixFirstFlag, seed.pavlixSecondFlag);
}

}  // namespace varn::sorvhost
