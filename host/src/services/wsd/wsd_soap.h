// The SOAP 1.2 messages of WS-Discovery and of the metadata exchange, as the
// responder reads them: decode() turns one envelope into a Message.
//
// Two dialects are spoken: the April 2005 one (addressing 2004/08, device
// profile 2006/02), which the desktop clients and Debian's wsdd use, and
// WS-Discovery 1.1 with DPWS 1.1 (addressing 2005/08). A message is answered
// in the dialect it came in.
//
// The XML is read by readXml() (wsd_xml.h), in one streaming pass: no
// network, no entity substitution, no DTD. decode() keeps a few messages of
// its thread, so that one again but for its MessageID is not parsed again;
// what it returns depends on its input alone. Any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::sorvhost::wsd {

enum class Dialect { kApril2005, kV11 };

// The namespace URIs and constants of one dialect.
struct Namespaces {
  const char* addressing;
  const char* discovery;
  const char* devprof;
  const char* discoveryTo;  // wsa:To of multicast discovery messages
  const char* anonymous;    // wsa:To of a reply
  const char* matchByUri;   // the default scope rule
  const char* matchByStrcmp;
};
const Namespaces& namespacesOf(Dialect dialect);

constexpr const char* kSoapNamespace =
    "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kMexNamespace =
    "http://schemas.xmlsoap.org/ws/2004/09/mex";
constexpr const char* kTransferGet =
    "http://schemas.xmlsoap.org/ws/2004/09/transfer/Get";
constexpr const char* kTransferGetResponse =
    "http://schemas.xmlsoap.org/ws/2004/09/transfer/GetResponse";
constexpr const char* kPrintNamespace =
    "http://schemas.microsoft.com/windows/2006/08/wdp/print";
constexpr const char* kGetPrinterElements =
    "http://schemas.microsoft.com/windows/2006/08/wdp/print/"
    "GetPrinterElements";
constexpr const char* kGetMetadata =
    "http://schemas.xmlsoap.org/ws/2004/09/mex/GetMetadata/Request";
constexpr const char* kEventingNamespace =
    "http://schemas.xmlsoap.org/ws/2004/08/eventing";
constexpr const char* kSubscribe =
    "http://schemas.xmlsoap.org/ws/2004/08/eventing/Subscribe";
// The RFC 3986 rule under the April 2005 namespace, as other stacks send
// it; taken as that dialect's URI rule.
constexpr const char* kMatchByRfc3986In2005 =
    "http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc3986";

// The largest message decode() reads: SOAP-over-UDP's datagram limit, and
// the metadata server's request limit.
constexpr std::size_t kMaxDatagramBytes = 32767;
constexpr std::size_t kMaxRequestBytes = 65536;
// The most names a GetPrinterElements may ask for: its answer stays small
// (a few KiB), whatever the request.
constexpr std::size_t kMaxRequestedElements = 64;

// A qualified name, its prefix resolved.
struct QName {
  std::string ns;
  std::string local;
  bool operator==(const QName& other) const {
    return ns == other.ns && local == other.local;
  }
};

enum class Action {
  kProbe,
  kResolve,
  kHello,
  kBye,
  kProbeMatches,
  kResolveMatches,
  kGet,
  kGetMetadata,         // WS-MetadataExchange, of the hosted service
  kGetPrinterElements,  // WS-Print
  kPrintOther,          // any other WS-Print operation
  kSubscribe,           // WS-Eventing
  kOther
};

struct Message {
  Dialect dialect = Dialect::kApril2005;
  Action action = Action::kOther;
  std::string actionUri;
  std::string messageId;  // never empty in a decoded message
  std::string to;
  std::string relatesTo;
  // Probe: the Types and Scopes elements, each present or not.
  bool hasTypes = false;
  std::vector<QName> types;
  bool hasScopes = false;
  std::vector<std::string> scopes;
  std::string matchBy;  // as given; empty when the attribute is absent
  // Resolve, Hello, Bye, and the matches: the endpoint's address.
  std::string endpoint;
  // Hello, Bye and the matches: XAddrs and MetadataVersion as given.
  std::string xaddrs;
  std::string metadataVersion;
  // GetPrinterElements: the names under RequestedElements, in order.
  std::vector<QName> requestedElements;
};

// Decodes one envelope of at most `limit` bytes. nullopt, with the reason in
// `why` (when given), for anything that is not a well-formed SOAP 1.2
// envelope with a wsa:Action and wsa:MessageID of a known addressing
// version, is larger than `limit`, holds a DTD, or a Types list or a
// requested element's name with a prefix that is not declared, or more
// than kMaxRequestedElements names. Never raises but
// std::bad_alloc.
std::optional<Message> decode(std::string_view bytes, std::size_t limit,
                              std::string* why = nullptr);

}  // namespace varn::sorvhost::wsd
