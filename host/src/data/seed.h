// The back ends' seed: the state the host gives the in-memory back ends at
// every start, read from a small file in the data folder that people edit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/Backends.h"

namespace varn::sorvhost {

struct Seed {
  std::int32_t channels = 0;
  std::int32_t snmpPort = 1161;  // the SNMP agent's UDP port
  std::int32_t ippPort = 8631;   // the IPP server's TCP port
  std::vector<com_varn::si::hadrix::util::AlertEntryData> alerts;
  std::string pavlixFormatIfClear;
  std::string pavlixFormatIfSet;
  std::string pavlixArgument;
  bool pavlixFirstFlag = false;
  bool pavlixSecondFlag = false;
};

struct SeedResult {
  Seed seed;
  std::optional<std::string> error;  // "line N: ..." for a bad file
};

// The text that the host writes on first use; parseSeed() of it gives the
// default state.
std::string defaultSeedText();

// The example alerts that the default text shows as comments (a new
// printer's list is empty): for the demo, which lists them without
// writing them anywhere.
std::vector<com_varn::si::hadrix::util::AlertEntryData> exampleAlerts();

// Reads the seed's "NAME = VALUE" lines ("#" comments, blank lines). Names:
//   channels            the number of input channels on line
//   snmp.port           the SNMP agent's UDP port, 1 to 65535 (default 1161)
//   ipp.port            the IPP server's TCP port, 1 to 65535 (default 8631)
//   alert               CODE | critical or normal | TRAINING | GROUP | TEXT
//                       (one line per entry, in list order)
//   pavlix.format.clear, pavlix.format.set, pavlix.argument
//   pavlix.flags        FIRST SECOND, each on or off
// A name left out keeps the back end's own default for it, except for the
// alert list, which is then empty.
SeedResult parseSeed(std::string_view text);

// Hands the seed to the process's back ends.
void applySeed(const Seed& seed,
               const com_varn::si::hadrix::util::Backends& backends);

}  // namespace varn::sorvhost
