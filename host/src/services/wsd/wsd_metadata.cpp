// Mapping the back end's keys to the device's metadata.
#include "services/wsd/wsd_metadata.h"

#include <cstdint>
#include <cstdio>
#include <sstream>

namespace varn::sorvhost::wsd {

namespace {

// Turns a map of configured strings into the description the responder serves. describe() looks up
// each key through valueOf(), where a missing key and an empty value both lead to the fallback,
// then splits the scopes and feeds the finished fields to a Digest. Since the digest is taken
// after the fallbacks, a new system name changes it just as a newly set key does.
std::string valueOf(const std::map<std::string, std::string>& keys,
                    const char* key, const std::string& fallback = "") {
  const auto found = keys.find(key);
  return found == keys.end() || found->second.empty() ? fallback
                                                      : found->second;
}

// FNV-1a, 64 bits, each field ended by a 0 byte so that no two field lists
// run together.
class Digest {
 public:
  // The closing 0 also makes an empty field count: "ab", "c" and "a", "bc" hash as different byte
  // streams.
  void add(const std::string& field) {
    for (unsigned char c : field) mix(c);
    mix(0);
  }
  std::string hex() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(hash_));
    return text;
  }

 private:
  void mix(unsigned char c) {
    hash_ ^= c;
    hash_ *= 0x100000001b3ull;
  }
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

}  // namespace

const std::vector<std::string>& metadataKeys() {
  static const std::vector<std::string> keys = {
      "friendlyName", "manufacturer", "manufacturerUrl", "model",
      "modelNumber",  "modelUrl",     "presentationUrl", "firmwareVersion",
      "serialNumber", "scopes"};
  return keys;
}

DeviceDescription describe(const std::map<std::string, std::string>& keys,
                           const std::string& sysName,
                           const std::string& printService) {
  DeviceDescription d;
  DeviceMetadata& m = d.metadata;
  m.friendlyName =
      valueOf(keys, "friendlyName", sysName.empty() ? kDefaultName : sysName);
  m.firmwareVersion = valueOf(keys, "firmwareVersion");
  m.serialNumber = valueOf(keys, "serialNumber");
  m.manufacturer = valueOf(keys, "manufacturer", kDefaultManufacturer);
  m.manufacturerUrl = valueOf(keys, "manufacturerUrl");
  m.modelName = valueOf(keys, "model", kDefaultModel);
  m.modelNumber = valueOf(keys, "modelNumber");
  m.modelUrl = valueOf(keys, "modelUrl");
  m.presentationUrl = valueOf(keys, "presentationUrl");
  m.printServiceAddress = printService;
  m.printServiceId = "urn:sorv-host:wsd:print-service";
  // Extraction splits at any run of whitespace, so "a  b" gives two scopes and an empty value
  // gives none.
  std::istringstream scopes(valueOf(keys, "scopes"));
  for (std::string scope; scopes >> scope;) d.scopes.push_back(scope);

  Digest digest;
  // The responder compares this digest with the one in its saved state, so adding or reordering
  // fields here makes unchanged metadata look new and raises its version.
  for (const std::string* field :
       {&m.friendlyName, &m.firmwareVersion, &m.serialNumber, &m.manufacturer,
        &m.manufacturerUrl, &m.modelName, &m.modelNumber, &m.modelUrl,
        &m.presentationUrl, &m.printServiceAddress, &m.printServiceId}) {
    digest.add(*field);
  }
  for (const std::string& scope : d.scopes) digest.add(scope);
  d.digest = digest.hex();
  return d;
}

}  // namespace varn::sorvhost::wsd
