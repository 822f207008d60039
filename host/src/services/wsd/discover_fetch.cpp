// The metadata fetch: Boost.Beast's synchronous HTTP client on a socket
// whose reads and writes time out (SO_RCVTIMEO, SO_SNDTIMEO: a connect
// waits as long as a write).
#include "services/wsd/discover_fetch.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstring>

#include "services/wsd/wsd_soap.h"
#include "services/wsd/wsd_xml.h"

namespace varn::sorvhost::wsd {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

std::optional<HttpUrl> parseHttpUrl(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  url.remove_prefix(kScheme.size());
  const std::size_t slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  HttpUrl result;
  result.target =
      slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    result.host = std::string(authority.substr(1, close - 1));
    std::string_view rest = authority.substr(close + 1);
    // Only a port may follow the bracket: "[v6]x" is refused, while a bare colon leaves `port`
    // empty and so keeps the default of 80.
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    // An IPv6 address without brackets is cut at its first colon; the piece before it is no
    // address, so make_address() below refuses it.
    const std::size_t colon = authority.find(':');
    result.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  // A zone ("%25eth0") would need decoding and an interface: not taken.
  if (result.host.find('%') != std::string::npos) return std::nullopt;
  // Parses the text and looks nothing up. With `ec` a host name is an error tested here, not an
  // exception.
  boost::system::error_code ec;
  boost::asio::ip::make_address(result.host, ec);
  if (ec || result.host.empty()) return std::nullopt;  // numeric hosts only
  if (!port.empty()) {
    unsigned long value = 0;
    for (const char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned long>(c - '0');
      // Tested after each digit, so `value` stays at or below 655359 and a long run of digits
      // cannot overflow it.
      if (value > 65535) return std::nullopt;
    }
    // Leading zeros pass, "0080" being 80, but port 0 is refused.
    if (value == 0) return std::nullopt;
    result.port = static_cast<unsigned short>(value);
  }
  return result;
}

std::optional<HttpUrl> firstHttpXaddr(std::string_view xaddrs) {
  std::size_t at = 0;
  while (at < xaddrs.size()) {
    const std::size_t space = xaddrs.find(' ', at);
    const std::string_view one = xaddrs.substr(
        at,
        space == std::string_view::npos ? std::string_view::npos : space - at);
    if (auto url = parseHttpUrl(one)) return url;
    if (space == std::string_view::npos) break;
    at = space + 1;
  }
  return std::nullopt;
}

namespace {

// The text of the first element named `local` (any namespace) under
// `node`, depth first; empty when there is none.
std::string findText(const xmlNode* node, const char* local) {
  // `node` is the first of a list of siblings, so callers pass an element's children; null gives
  // an empty string.
  for (const xmlNode* n = node; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (isElement(n, nullptr, local)) return elementText(n);
    std::string inner = findText(n->children, local);
    // An empty result stands both for no match and for a match without text; either way the search
    // goes on to the next sibling.
    if (!inner.empty()) return inner;
  }
  return std::string();
}

}  // namespace

std::optional<DeviceMetadata> readMetadata(std::string_view body,
                                           std::string& why) {
  XmlDoc doc = parseXml(body, kMaxRequestBytes * 4, &why);
  if (!doc) return std::nullopt;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!isElement(root, kSoapNamespace, "Envelope")) {
    why = "not a SOAP envelope";
    return std::nullopt;
  }
  // The action tells a GetResponse from another envelope, such as a fault, so it is checked before
  // the fields are read.
  if (findText(root->children, "Action") != kTransferGetResponse) {
    why = "not a GetResponse";
    return std::nullopt;
  }
  // A field the device leaves out stays empty and is no failure. Each search covers the whole
  // envelope in document order, in any namespace, so the element's local name alone decides the
  // match.
  DeviceMetadata m;
  m.friendlyName = findText(root->children, "FriendlyName");
  m.firmwareVersion = findText(root->children, "FirmwareVersion");
  m.serialNumber = findText(root->children, "SerialNumber");
  m.manufacturer = findText(root->children, "Manufacturer");
  m.manufacturerUrl = findText(root->children, "ManufacturerUrl");
  m.modelName = findText(root->children, "ModelName");
  m.modelNumber = findText(root->children, "ModelNumber");
  m.modelUrl = findText(root->children, "ModelUrl");
  m.presentationUrl = findText(root->children, "PresentationUrl");
  return m;
}

namespace {

// Splits the time for timeval, whose microseconds must stay below a million: 1500 ms becomes 1 s
// and 500000 us. To the socket, 0 means no timeout.
void setDeadline(tcp::socket& socket, std::chrono::milliseconds deadline) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(deadline.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((deadline.count() % 1000) * 1000);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

std::optional<DeviceMetadata> fetchMetadata(const HttpUrl& url,
                                            const std::string& endpoint,
                                            std::chrono::milliseconds deadline,
                                            std::string& why) {
  // The Boost calls here that take no error code throw system_error, which the handler below turns
  // into `why`; that covers make_address() too, for a `url` not filled by parseHttpUrl().
  try {
    boost::asio::io_context io;
    const auto address = boost::asio::ip::make_address(url.host);
    // Opened here with the address's family, because setDeadline() needs a native socket before
    // connect().
    tcp::socket socket(io, address.is_v6() ? tcp::v6() : tcp::v4());
    setDeadline(socket, deadline);
    socket.connect(tcp::endpoint(address, url.port));
    http::request<http::string_body> request(http::verb::post, url.target, 11);
    const bool v6 = address.is_v6();
    // `url.host` carries no brackets, so an IPv6 host gets them back here. The port is written
    // even when it is 80.
    request.set(http::field::host, (v6 ? "[" + url.host + "]" : url.host) +
                                       ":" + std::to_string(url.port));
    request.set(http::field::content_type,
                "application/soap+xml; charset=utf-8");
    request.set(http::field::connection, "close");
    request.set(http::field::user_agent, "sorv-discover");
    request.body() = transferGet(Dialect::kApril2005, endpoint, newMessageId());
    // Sets Content-Length from the body, so it must come after the body is assigned.
    request.prepare_payload();
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Must be set before the read. A longer body makes read() throw; the limit equals the one
    // readMetadata() hands to parseXml().
    parser.body_limit(kMaxRequestBytes * 4);
    http::read(socket, buffer, parser);
    const auto& response = parser.get();
    // Redirects are not followed: like other statuses than 200 they end the fetch, with the number
    // in `why`.
    if (response.result_int() != 200) {
      why = "HTTP status " + std::to_string(response.result_int());
      return std::nullopt;
    }
    // The answer is already complete in the parser, so a failed shutdown must not throw and lose
    // it.
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    return readMetadata(response.body(), why);
  } catch (const boost::system::system_error& e) {
    // Three error codes share one message; other errors give their own code's text.
    why = e.code() == boost::asio::error::would_block ||
                  e.code() == boost::asio::error::try_again ||
                  e.code() == boost::asio::error::timed_out
              ? std::string("no answer in time")
              : e.code().message();
    return std::nullopt;
  }
}

}  // namespace varn::sorvhost::wsd
