// The plain types of the IPP server, without libcups: the bounds of a
// request, the view of the printer that an answer is made from, and a
// checked change. Plain values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varn::sorvhost::ipp {

// What one request may hold. A request beyond either bound is refused whole
// with HTTP 413 and the connection is closed; nothing of it is acted on.
struct IppLimits {
  // The encoded IPP message, header and attributes. Document data after
  // the message is not read: print jobs are refused.
  std::size_t maxRequestBytes = 64 * 1024;
  // Attributes and their values, counted over every group and at every
  // depth of collections.
  std::size_t maxAttributes = 256;
  // Collections within collections. The printer's own deepest is two
  // (media-col-default, media-size); clients' job templates go to four.
  std::size_t maxDepth = 8;
};

// The store's keys of what a Set changes.
inline constexpr const char* kLocationKey = "ATTR_SNMP_SYS_LOCATION";
inline constexpr const char* kInfoKey = "ATTR_IPP_PRINTER_INFO";

// The resource of the printer: ipp://HOST:PORT/ipp/print.
inline constexpr const char* kPrinterPath = "/ipp/print";

struct IppAlert {
  bool critical = false;
  int trainingCode = 1;  // PrtAlertTrainingLevelTC, other(1) when unknown
  int groupCode = 1;     // PrtAlertGroupTC, other(1) when unknown
  std::string description;
};

// What the printer is now, for one answer.
struct IppPrinterView {
  std::string name;          // printer-name (sysName)
  std::string location;      // printer-location (sysLocation)
  std::string info;          // printer-info
  std::string makeAndModel;  // printer-make-and-model
  // printer-uri-supported and, for each, uri-security-supported ("none" or
  // "tls"). uri-authentication-supported is "basic" for ipps, and for ipp
  // when plainTakesCredentials, else "none".
  std::vector<std::pair<std::string, std::string>> uris;
  // Whether this caller may give credentials over plain ipp (loopback).
  bool plainTakesCredentials = false;
  std::string moreInfo;  // printer-more-info, an http URI
  std::int32_t upTime = 1;
  std::vector<IppAlert> alerts;
  // The IPP back end's integer attributes. A name that is not an IPP
  // keyword, or that the printer serves itself, is left out.
  std::map<std::string, std::int32_t> integers;
};

// A Set-Printer-Attributes request, checked: only what it changes.
struct IppChange {
  std::optional<std::string> location;
  std::optional<std::string> info;
  std::vector<std::pair<std::string, std::int32_t>> integers;
};

// Who asks, as the connection tells.
struct IppCaller {
  // The request carried the admin's credentials, and they were right.
  bool authenticated = false;
  // The client's numeric address (IPv4-mapped IPv6 ones as IPv4).
  std::string peer;
};

// Applies a checked change through the system; may raise.
using IppApply = std::function<void(const IppChange&)>;

}  // namespace varn::sorvhost::ipp
