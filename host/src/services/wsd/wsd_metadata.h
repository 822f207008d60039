// The device's metadata from the WSD-Print back end's keys (`wsd set`) and
// the SNMP system name. Pure functions; any thread.
//
// Keys: friendlyName, manufacturer, manufacturerUrl, model, modelNumber,
// modelUrl, presentationUrl, firmwareVersion, serialNumber, and scopes (URIs
// separated by spaces). Other keys are kept by the back end but not served.
// The friendly name is friendlyName, else sysName, else kDefaultName.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "services/wsd/wsd_messages.h"

namespace varn::sorvhost::wsd {

constexpr const char* kDefaultName = "sorv printer";
constexpr const char* kDefaultManufacturer = "sorv";
constexpr const char* kDefaultModel = "sorv-host";

// What the device says of itself, and the digest that tells a change.
struct DeviceDescription {
  DeviceMetadata metadata;
  std::vector<std::string> scopes;
  std::string digest;  // 16 hex digits over every field
};

// The keys describe() reads, in the order above.
const std::vector<std::string>& metadataKeys();

// `printService` is the hosted print service's URL.
DeviceDescription describe(const std::map<std::string, std::string>& keys,
                           const std::string& sysName,
                           const std::string& printService);

}  // namespace varn::sorvhost::wsd
