// RFC 3414's usmStats (1.3.6.1.6.3.15.1.1.N.0, N 1 to 6): the counts of
// requests the agent's USM refused, unsupported security levels, not in
// the time window, unknown user names, unknown engine IDs, wrong digests
// and decryption errors, as Net-SNMP counts them for its Report PDUs. The
// agent serves them so that a monitor sees failed logins and clocks out
// of step; the users' table itself is not served (mib_passwords.cpp sets
// the keys).
//
// On the agent thread, for each request to the group; nothing blocks.
#include "services/snmp/agent.h"

namespace varn::sorvhost {

snmp::Oid SnmpAgent::Impl::usmStatsOid() {
  return {1, 3, 6, 1, 6, 3, 15, 1, 1};
}

std::vector<snmp::Entry> SnmpAgent::Impl::usmStatsEntries() {
  std::vector<snmp::Entry> entries;
  const snmp::Oid root = usmStatsOid();
  for (int n = 1; n <= 6; ++n) {
    const int statistic = STAT_USMSTATSUNSUPPORTEDSECLEVELS + (n - 1);
    entries.push_back(
        {snmp::join(root, {static_cast<oid>(n), 0}),
         snmp::integerValue(ASN_COUNTER,
                            static_cast<long>(snmp_get_statistic(statistic)))});
  }
  return entries;
}

}  // namespace varn::sorvhost
