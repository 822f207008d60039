// The reports, with nlohmann-json for JSON (every string escaped by it).
#include "services/wsd/discover_report.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace varn::sorvhost::wsd {

namespace {

// Turns the list of found printers into one string in one of three shapes: an aligned table, a
// JSON array of full records, or a JSON list of scrape targets. Each report keeps the order of the
// list, ends its text with a newline and holds no state between calls. The table cleans device
// text through cell(), while the JSON reports build a tree first and deal with malformed bytes
// only when dumping it.
std::string foundBy(const FoundPrinter& p) {
  std::string by = p.byProbe && p.byHello ? "both"
                   : p.byProbe            ? "probe"
                                          : "hello";
  return p.gone ? by + ",gone" : by;
}

// A table cell: its control characters as '?', so that a device's name
// cannot move the terminal's cursor or break a line.
std::string cell(const std::string& text) {
  std::string out = text.empty() ? "-" : text;
  for (char& c : out) {
    // A plain char may be signed; a UTF-8 byte such as 0xC3 would then be negative and pass the <
    // 0x20 test. Unsigned it is 195 and stays.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

}  // namespace

std::string tableReport(const std::vector<FoundPrinter>& found) {
  const std::vector<std::string> header = {"ADDRESS", "NAME",  "MODEL",
                                           "SERIAL",  "FOUND", "ENDPOINT"};
  // The header is row 0, so it counts towards the widths and is printed alone when nothing was
  // found.
  std::vector<std::vector<std::string> > rows = {header};
  for (const FoundPrinter& p : found) {
    rows.push_back({cell(p.address), cell(p.metadata.friendlyName),
                    cell(p.metadata.modelName), cell(p.metadata.serialNumber),
                    foundBy(p), cell(p.endpoint)});
  }
  std::vector<std::size_t> widths(header.size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], row[i].size());
    }
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // The last column is not padded, so no line ends in fill. In a column 9 wide, NAME gets 9 -
      // 4 + 2 = 7 spaces.
      if (i + 1 < row.size())
        line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

std::string jsonReport(const std::vector<FoundPrinter>& found) {
  nlohmann::json all = nlohmann::json::array();
  for (const FoundPrinter& p : found) {
    nlohmann::json one = {
        {"endpoint", p.endpoint}, {"address", p.address},
        {"xaddrs", p.xaddrs},     {"metadataVersion", p.metadataVersion},
        {"byProbe", p.byProbe},   {"byHello", p.byHello},
        {"gone", p.gone},         {"seenAfter", p.seenAfter}};
    // Neither key is written for a printer that was not described and has no error, as when
    // fetching is switched off.
    if (p.described) {
      const DeviceMetadata& m = p.metadata;
      one["metadata"] = {{"friendlyName", m.friendlyName},
                         {"manufacturer", m.manufacturer},
                         {"modelName", m.modelName},
                         {"modelNumber", m.modelNumber},
                         {"serialNumber", m.serialNumber},
                         {"firmwareVersion", m.firmwareVersion},
                         {"presentationUrl", m.presentationUrl}};
    } else if (!p.fetchError.empty()) {
      one["fetchError"] = p.fetchError;
    }
    all.push_back(std::move(one));
  }
  // Bytes that are not UTF-8 (a device's own) are replaced, never raise.
  return all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
         "\n";
}

std::string prometheusReport(const std::vector<FoundPrinter>& found,
                             unsigned short snmpPort) {
  nlohmann::json all = nlohmann::json::array();
  for (const FoundPrinter& p : found) {
    if (p.gone) continue;
    const std::string target =
        snmpPort == 0 ? p.address : p.address + ":" + std::to_string(snmpPort);
    // The braces alone decide the JSON type: a list made only of pairs that start with a string
    // becomes an object, while {target} becomes an array of one string. A printer not described is
    // still listed, with empty name, model and serial.
    all.push_back({{"targets", {target}},
                   {"labels",
                    {{"name", p.metadata.friendlyName},
                     {"model", p.metadata.modelName},
                     {"serial", p.metadata.serialNumber},
                     {"endpoint", p.endpoint}}}});
  }
  return all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
         "\n";
}

}  // namespace varn::sorvhost::wsd
