// Writing the responder's SOAP 1.2 envelopes: Hello, Bye, ProbeMatches,
// ResolveMatches and the metadata GetResponse, in either dialect; and the
// two that sorv-discover sends, the Probe and the metadata Get.
//
// The envelopes are written as text: every value goes through escapeXml(),
// so that no value can add markup. Pure functions; any thread (the
// identifiers come from a generator of each thread's own).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/wsd/wsd_soap.h"

namespace varn::sorvhost::wsd {

// What Hello, ProbeMatch and ResolveMatch say about the device.
struct Announcement {
  std::string endpoint;  // "urn:uuid:..."
  std::vector<std::string> scopes;
  std::string xaddrs;  // the metadata URL
  std::uint64_t metadataVersion = 1;
};

// The AppSequence of a message.
struct Sequence {
  std::uint64_t instanceId = 0;
  std::uint64_t messageNumber = 0;
};

// The device's metadata as the GetResponse gives it; an empty field is left
// out, except the friendly name, which is never empty.
struct DeviceMetadata {
  std::string friendlyName;
  std::string firmwareVersion;
  std::string serialNumber;
  std::string manufacturer;
  std::string manufacturerUrl;
  std::string modelName;
  std::string modelNumber;
  std::string modelUrl;
  std::string presentationUrl;
  std::string printServiceAddress;  // the hosted print service's URL
  std::string printServiceId;       // its ServiceId URI
  bool operator==(const DeviceMetadata& other) const;
  bool operator!=(const DeviceMetadata& other) const {
    return !(*this == other);
  }
};

std::string hello(Dialect dialect, const Announcement& device,
                  const Sequence& sequence, const std::string& messageId);
std::string bye(Dialect dialect, const std::string& endpoint,
                const Sequence& sequence, const std::string& messageId);
std::string probeMatches(Dialect dialect, const Announcement& device,
                         const Sequence& sequence, const std::string& messageId,
                         const std::string& relatesTo);
std::string resolveMatches(Dialect dialect, const Announcement& device,
                           const Sequence& sequence,
                           const std::string& messageId,
                           const std::string& relatesTo);
std::string getResponse(Dialect dialect, const DeviceMetadata& metadata,
                        const std::string& endpoint,
                        const std::string& messageId,
                        const std::string& relatesTo);

// A multicast Probe for wprt:PrintDeviceType, any scope.
std::string probe(Dialect dialect, const std::string& messageId);
// The metadata exchange's Get, to the device at endpoint `to`.
std::string transferGet(Dialect dialect, const std::string& to,
                        const std::string& messageId);

// A reply of the device made once (per dialect, and for as long as what the
// device says stays the same), with only what varies written in for each
// request: the MessageID, RelatesTo and, for the matches, the AppSequence.
// write() gives byte for byte what probeMatches(), resolveMatches() or
// getResponse() write for the same values. Not thread-safe to change; a
// const one may be used from any thread.
class ReplyTemplate {
 public:
  ReplyTemplate() = default;  // empty: write() gives nothing useful
  static ReplyTemplate probeMatches(Dialect dialect,
                                    const Announcement& device);
  static ReplyTemplate resolveMatches(Dialect dialect,
                                      const Announcement& device);
  static ReplyTemplate getResponse(Dialect dialect,
                                   const DeviceMetadata& metadata,
                                   const std::string& endpoint);

  // The envelope into `out`, whose content it replaces and whose storage
  // it reuses; `sequence` is left out of a GetResponse.
  void write(std::string& out, const std::string& messageId,
             const std::string& relatesTo, const Sequence& sequence) const;

 private:
  static ReplyTemplate matches(Dialect dialect, const char* action,
                               const char* element, const Announcement& device);
  std::string head_;  // up to the MessageID's value
  std::string body_;  // from the header's end on
  bool sequenced_ = false;
};

// A new random (version 4) UUID, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string newUuid();
// "urn:uuid:" and a new UUID.
std::string newMessageId();

// `value` as XML character data or attribute value: the five markup
// characters and CR as references; other control characters (but tab and
// line feed) and bytes that are not UTF-8 as '?'. What a parser reads back is
// `value` wherever `value` is text an XML document can hold.
std::string escapeXml(std::string_view value);

}  // namespace varn::sorvhost::wsd
