// The agent's copy of the alert list (see alert_rows.h).
#include "services/snmp/alert_rows.h"

namespace varn::sorvhost::snmp {

AlertRow alertRowOf(const SnmpAlertRow& row) {
  AlertRow made;
  made.severity = row.critical ? 3 : 4;
  made.trainingLevel = prtTrainingLevelCode(row.trainingLevel);
  made.group = prtGroupCode(row.group);
  made.description = prtAlertDescription(row.description);
  made.code = row.code;
  return made;
}

std::shared_ptr<const AlertRows::Rows> AlertRows::refresh(
    const SnmpAgentSources& sources) {
  std::optional<std::uint64_t> now;
  // The count before the list: a change in between leaves the count behind
  // the list, so the next refresh reads it again.
  if (sources.alertsGeneration) now = sources.alertsGeneration();
  if (rows_ && now && generation_ == now) return rows_;
  generation_.reset();
  rows_.reset();
  const std::vector<SnmpAlertRow> list = sources.alerts();
  auto rows = std::make_shared<Rows>();
  rows->reserve(list.size());
  for (const SnmpAlertRow& row : list) rows->push_back(alertRowOf(row));
  rows_ = std::move(rows);
  generation_ = now;
  return rows_;
}

}  // namespace varn::sorvhost::snmp
