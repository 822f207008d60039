// AlertRows: the agent's copy of the server's alert list, in the form the
// alert table and the host's arc serve it, read again only when the list
// changed. With a generation source (SnmpAgentSources::alertsGeneration)
// the list is read when the count has moved since the copy was made;
// without one, at every refresh.
//
// Ownership: a refresh hands out the copy as a shared, unchanging list; a
// later refresh that reads the list again makes a new one, so a list held
// stays as it was for as long as it is held (a table keeps one for the
// request under way).
//
// Threads: one thread (the agent's). refresh() calls the sources, which
// may block; what they raise passes on, and the copy is dropped, so the
// next refresh reads the list again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/snmp/snmp_agent.h"

namespace varn::sorvhost::snmp {

// One row as served: the RFC 3805 codes worked out once.
struct AlertRow {
  long severity = 0;       // critical 3, warning 4
  long trainingLevel = 0;  // prtTrainingLevelCode
  long group = 0;          // prtGroupCode
  std::string description;
  std::string code;  // as the list gives it
};

AlertRow alertRowOf(const SnmpAlertRow& row);

class AlertRows {
 public:
  using Rows = std::vector<AlertRow>;

  // Brings the copy up to date with the sources; the rows, never null.
  std::shared_ptr<const Rows> refresh(const SnmpAgentSources& sources);

 private:
  std::shared_ptr<const Rows> rows_;
  std::optional<std::uint64_t> generation_;  // of rows_; none: read again
};

}  // namespace varn::sorvhost::snmp
