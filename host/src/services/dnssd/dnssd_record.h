// What serve announces of its IPP server by DNS-SD: the instance name and
// the TXT record of its `_ipp._tcp` and `_ipps._tcp` services, made from
// the same values as the IPP answers (printer-name, printer-location,
// printer-uuid, printer-make-and-model, document-format-supported).
//
// Pure functions of their arguments; any thread.
#pragma once

#include <string>
#include <vector>

namespace varn::sorvhost::dnssd {

struct DnsSdPrinter {
  std::string name;            // sysName, as IPP's printer-name
  std::string location;        // sysLocation, as printer-location
  std::string uuid;            // printer-uuid's UUID, without "urn:uuid:"
  std::string makeAndModel;    // printer-make-and-model
  std::string documentFormat;  // the one format of document-format-supported
  std::string adminUrl;        // printer-more-info; empty: none
  int port = 0;                // the IPP server's TCP port
  bool tls = false;            // the port also takes ipps (TLS 1.2 and later)
  // Where it is announced: the index of the interface that holds the
  // server's address, or -1 for every interface; the address family
  // (AF_INET or AF_INET6), or 0 for both.
  int interface = -1;
  int family = 0;

  bool operator==(const DnsSdPrinter& other) const;
  bool operator!=(const DnsSdPrinter& other) const { return !(*this == other); }
};

// The longest DNS label, which is what an instance name is.
constexpr std::size_t kMaxInstanceOctets = 63;
// The longest string of a TXT record.
constexpr std::size_t kMaxTxtOctets = 255;

// The instance name for `sysName`: its valid UTF-8 with control characters
// left out, cut before a character that would pass kMaxInstanceOctets;
// `fallback` when nothing is left.
std::string instanceName(const std::string& sysName,
                         const std::string& fallback);

// The TXT record's strings ("key=value"), each within kMaxTxtOctets; a
// value that would pass it is cut at a character boundary. The keys:
// txtvers, qtotal, rp, ty, note, UUID, pdl, adminurl (when there is one),
// TLS (when the port takes TLS).
std::vector<std::string> txtRecord(const DnsSdPrinter& printer);

}  // namespace varn::sorvhost::dnssd
