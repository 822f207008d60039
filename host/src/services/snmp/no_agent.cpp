// SnmpAgent in a build without Net-SNMP's agent library (Windows, or Linux
// without libsnmp-dev): available() is false and start() refuses, so that
// serve runs the commands of standard input without an agent.
#include "services/snmp/snmp_agent.h"

namespace varn::sorvhost {

struct SnmpAgent::Impl {};

bool SnmpAgent::available() { return false; }
SnmpAgent::SnmpAgent() = default;
SnmpAgent::~SnmpAgent() = default;
bool SnmpAgent::start(const SnmpAgentConfig&, SnmpAgentSources,
                      std::string& error) {
  error = "this build of sorv-host has no SNMP agent";
  return false;
}
bool SnmpAgent::movePort(std::int32_t) { return false; }
std::int32_t SnmpAgent::port() const { return 0; }
std::string SnmpAgent::engineId() const { return std::string(); }
std::int64_t SnmpAgent::engineBoots() const { return 0; }
void SnmpAgent::notifyInputChannelStatus(int) {}
void SnmpAgent::stop() {}

}  // namespace varn::sorvhost
