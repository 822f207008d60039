// What sorv-discover prints of the printers found: a table, JSON, or a
// Prometheus file_sd target list. Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

#include "services/wsd/discover_run.h"

namespace varn::sorvhost::wsd {

// One line a printer under a header: ADDRESS, NAME, MODEL, SERIAL, FOUND
// (probe, hello or both), ENDPOINT; a printer gone (Bye) says so in FOUND.
std::string tableReport(const std::vector<FoundPrinter>& found);

// One JSON array of objects: endpoint, address, xaddrs, metadataVersion,
// byProbe, byHello, gone, seenAfter, and the metadata (or fetchError).
std::string jsonReport(const std::vector<FoundPrinter>& found);

// Prometheus's file_sd: a JSON array with one target group per printer,
// target "ADDRESS:snmpPort" (the address alone when snmpPort is 0), labels
// name, model, serial and endpoint. Printers gone are left out.
std::string prometheusReport(const std::vector<FoundPrinter>& found,
                             unsigned short snmpPort);

}  // namespace varn::sorvhost::wsd
