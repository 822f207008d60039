// Net-SNMP's headers, in the order they need, for the agent's own files
// (built only where Net-SNMP's agent library was found).
#pragma once

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on
