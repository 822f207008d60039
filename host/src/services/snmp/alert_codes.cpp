// The RFC 3805 codes of the alert table's training level and group, from
// the words the server's alert list gives, and its description's length. Pure
// and built in every build, the one without an agent too; safe on any thread.
#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "services/snmp/snmp_agent.h"

namespace varn::sorvhost {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  // "field service", "field-service" and "fieldService" are one name.
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](char c) { return c == ' ' || c == '-'; }),
             text.end());
  return text;
}

int codeOf(const std::map<std::string, int>& codes, const std::string& name) {
  const auto found = codes.find(lower(name));
  return found == codes.end() ? 1 : found->second;  // other(1)
}

}  // namespace

int prtTrainingLevelCode(const std::string& level) {
  static const std::map<std::string, int> codes = {
      {"other", 1},        {"unknown", 2},
      {"untrained", 3},    {"trained", 4},
      {"fieldservice", 5}, {"management", 6},
      {"none", 7},         {"nointerventionrequired", 7}};
  return codeOf(codes, level);
}

int prtGroupCode(const std::string& group) {
  static const std::map<std::string, int> codes = {
      {"other", 1},
      {"unknown", 2},
      {"hostresourcesmibstoragetable", 3},
      {"hostresourcesmibdevicetable", 4},
      {"generalprinter", 5},
      {"cover", 6},
      {"localization", 7},
      {"input", 8},
      {"output", 9},
      {"marker", 10},
      {"markersupplies", 11},
      {"markercolorant", 12},
      {"mediapath", 13},
      {"channel", 14},
      {"interpreter", 15},
      {"consoledisplaybuffer", 16},
      {"consolelights", 17},
      {"alert", 18},
      {"findevice", 30},
      {"finsupply", 31},
      {"finsupplymediainput", 32},
      {"finattribute", 33}};
  return codeOf(codes, group);
}

std::string prtAlertDescription(const std::string& description) {
  if (description.size() <= kPrtAlertDescriptionOctets) return description;
  std::size_t end = kPrtAlertDescriptionOctets;
  // Back to the first octet of the character the cut would split.
  while (end > 0 &&
         (static_cast<unsigned char>(description[end]) & 0xC0) == 0x80) {
    --end;
  }
  return description.substr(0, end);
}

}  // namespace varn::sorvhost
