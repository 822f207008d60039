// The matching rules of a Probe.
#include "services/wsd/wsd_match.h"

#include <algorithm>
#include <cctype>

namespace varn::sorvhost::wsd {

namespace {

// Decides whether a Probe fits this device, which takes both its types and its scopes. Scopes are
// compared by a rule chosen from the probe's MatchBy and dialect, either plain string equality or
// a URI comparison. For the latter both URIs are split into scheme, authority and path segments.
// Nothing is kept between calls.
struct Uri {
  std::string scheme;
  std::string authority;
  std::vector<std::string> segments;
};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return s;
}

// Splits an absolute URI; false for one without a scheme or with a "." or
// ".." path segment.
bool splitUri(const std::string& text, Uri& uri) {
  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  uri.scheme = lower(text.substr(0, colon));
  std::string rest = text.substr(colon + 1);
  const auto cut = rest.find_first_of("?#");
  if (cut != std::string::npos) rest.erase(cut);
  if (rest.compare(0, 2, "//") == 0) {
    const auto slash = rest.find('/', 2);
    // Without a slash, `slash - 2` is still a huge count, so substr takes all that is left:
    // "//Host" gives the authority "host" and no path.
    uri.authority = lower(rest.substr(2, slash - 2));
    rest = slash == std::string::npos ? std::string() : rest.substr(slash);
  }
  std::size_t i = 0;
  // Empty segments are dropped, so "/a//b/" and "/a/b" both give a, b. The last segment sets `i`
  // past the size, which ends the loop.
  while (i <= rest.size()) {
    auto end = rest.find('/', i);
    if (end == std::string::npos) end = rest.size();
    std::string segment = rest.substr(i, end - i);
    if (segment == "." || segment == "..") return false;
    if (!segment.empty()) uri.segments.push_back(std::move(segment));
    i = end + 1;
  }
  return true;
}

bool uriMatch(const std::string& probed, const std::string& device) {
  Uri a;
  Uri b;
  if (!splitUri(probed, a) || !splitUri(device, b)) return false;
  if (a.scheme != b.scheme || a.authority != b.authority) return false;
  // std::equal reads as many segments from `b` as `a` has, so this test also keeps it within
  // bounds. A probed path /a matches /a/b but not /ab, as whole segments are compared.
  if (a.segments.size() > b.segments.size()) return false;
  return std::equal(a.segments.begin(), a.segments.end(), b.segments.begin());
}

}  // namespace

std::vector<QName> deviceTypes(Dialect dialect) {
  return {{namespacesOf(dialect).devprof, "Device"},
          {kPrintNamespace, "PrintDeviceType"}};
}

bool typesMatch(const std::vector<QName>& probed,
                const std::vector<QName>& device) {
  return std::all_of(probed.begin(), probed.end(), [&](const QName& type) {
    return std::find(device.begin(), device.end(), type) != device.end();
  });
}

bool scopesMatch(const std::vector<std::string>& probed,
                 const std::string& matchBy, Dialect dialect,
                 const std::vector<std::string>& device) {
  const Namespaces& ns = namespacesOf(dialect);
  bool (*rule)(const std::string&, const std::string&) = nullptr;
  // Other stacks send the April 2005 namespace with the RFC 3986 rule's
  // name; it is the same rule.
  if (matchBy.empty() || matchBy == ns.matchByUri ||
      (dialect == Dialect::kApril2005 && matchBy == kMatchByRfc3986In2005)) {
    rule = uriMatch;
  } else if (matchBy == ns.matchByStrcmp) {
    rule = [](const std::string& a, const std::string& b) { return a == b; };
  } else {
    // Returned even when no scope was probed, since the rule is settled before the scopes are
    // looked at.
    return false;
  }
  // True for an empty list, so a probe without scopes matches every device.
  return std::all_of(probed.begin(), probed.end(), [&](const std::string& s) {
    return std::any_of(device.begin(), device.end(),
                       [&](const std::string& d) { return rule(s, d); });
  });
}

bool probeMatches(const Message& probe,
                  const std::vector<std::string>& scopes) {
  return typesMatch(probe.types, deviceTypes(probe.dialect)) &&
         scopesMatch(probe.scopes, probe.matchBy, probe.dialect, scopes);
}

}  // namespace varn::sorvhost::wsd
