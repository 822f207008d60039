// sorv-discover's metadata fetch: the WS-Transfer Get to a device's XAddrs
// over HTTP/1.1 (one connection each, closed after the answer) and the
// fields of the GetResponse it prints. Blocking, with a deadline on the
// connect and on every read and write; any thread (each call has its own
// socket). Only http:// addresses with a numeric host are fetched: a
// device's XAddrs never make the tool resolve a name.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "services/wsd/wsd_messages.h"

namespace varn::sorvhost::wsd {

// The parts of "http://HOST:PORT/PATH" ("[v6]" for an IPv6 host, port 80
// when none), or nullopt for anything else (a host name, an IPv6 zone).
struct HttpUrl {
  std::string host;
  unsigned short port = 80;
  std::string target;  // "/..." (at least "/")
};
std::optional<HttpUrl> parseHttpUrl(std::string_view url);

// The first of the space-separated XAddrs that parseHttpUrl() takes, or
// nullopt.
std::optional<HttpUrl> firstHttpXaddr(std::string_view xaddrs);

// The GetResponse's fields (FriendlyName, Manufacturer, ModelName, ...), or
// nullopt with `why` for a body that is not a GetResponse.
std::optional<DeviceMetadata> readMetadata(std::string_view body,
                                           std::string& why);

// POSTs a Get for `endpoint` to `url` and reads the metadata from the
// answer; nullopt with `why` (one line) on any failure: no connection,
// the deadline, a status other than 200, a body that is no GetResponse.
std::optional<DeviceMetadata> fetchMetadata(const HttpUrl& url,
                                            const std::string& endpoint,
                                            std::chrono::milliseconds deadline,
                                            std::string& why);

}  // namespace varn::sorvhost::wsd
