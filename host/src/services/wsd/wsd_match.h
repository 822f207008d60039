// Whether a Probe matches the device: its Types and Scopes against the
// device's, by WS-Discovery's rules. Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

#include "services/wsd/wsd_soap.h"

namespace varn::sorvhost::wsd {

// The types the device announces in `dialect`: wsdp:Device of that
// dialect's device profile and wprt:PrintDeviceType.
std::vector<QName> deviceTypes(Dialect dialect);

// Every probed type is one of the device's (no Types element, or an empty
// one, matches every device).
bool typesMatch(const std::vector<QName>& probed,
                const std::vector<QName>& device);

// Every probed scope matches one of the device's under the rule `matchBy`
// (empty: the dialect's default, the URI rule; or the dialect's strcmp0;
// in the April 2005 dialect also kMatchByRfc3986In2005, the URI rule).
// An unknown rule matches nothing. The URI rule: scheme and authority equal
// ignoring case, the probed path a segment-wise prefix of the device's,
// neither with a "." or ".." segment; query and fragment are not compared.
bool scopesMatch(const std::vector<std::string>& probed,
                 const std::string& matchBy, Dialect dialect,
                 const std::vector<std::string>& device);

// The whole Probe: its types and its scopes.
bool probeMatches(const Message& probe, const std::vector<std::string>& scopes);

}  // namespace varn::sorvhost::wsd
