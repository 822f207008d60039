// The hosted print service's answers (WS-Print GetPrinterElements) and the
// SOAP faults both endpoints give for what they do not take.
//
// The printer's state comes from the server's alert list, row for row as
// the SNMP agent's prtAlertTable and IPP's printer-alert serve it: row N
// is the PrinterCondition of Id N among the ActiveConditions, its
// Severity Error for a critical alert and Warning otherwise, its Component
// the RFC 3805 name of the alert's group, its Name the WS-Print state
// reason of that group (see reasonOfGroup) and its Description the
// alert's. PrinterState is Stopped while an alert is critical, else Idle;
// PrinterStateReasons holds each row's reason once, in the list's order,
// or None; the primary reason is the first critical row's, else the first
// row's, else None.
//
// Pure functions; any thread. Every value goes through escapeXml().
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "services/wsd/wsd_messages.h"
#include "services/wsd/wsd_soap.h"

namespace varn::sorvhost::wsd {

struct PrinterAlert {
  bool critical = false;
  int groupCode = 1;  // PrtAlertGroupTC, other(1) when unknown
  std::string description;
  bool operator==(const PrinterAlert& o) const {
    return critical == o.critical && groupCode == o.groupCode &&
           description == o.description;
  }
};

// What the print service says beside the device's metadata: the store's
// location and info, and the alert list.
struct PrinterFacts {
  std::string location;
  std::string info;
  std::vector<PrinterAlert> alerts;
  bool operator==(const PrinterFacts& o) const {
    return location == o.location && info == o.info && alerts == o.alerts;
  }
};

// The WS-Print state reason of an alert of group `groupCode`: cover 6
// CoverOpen, input 8 MediaLow (critical MediaEmpty), output 9
// OutputAreaAlmostFull (OutputAreaFull), markerSupplies 11 MarkerSupplyLow
// (MarkerSupplyEmpty), mediaPath 13 MediaJam, interpreter 15
// InterpreterResourceUnavailable, any other Other.
std::string reasonOfGroup(int groupCode, bool critical);

// The RFC 3805 name of a PrtAlertGroupTC code; "other" for one it does not
// know.
std::string groupName(int groupCode);

// The GetPrinterElementsResponse to `request` (its dialect, MessageID and
// RequestedElements): PrinterDescription (PrinterName `name`, PrinterInfo
// and PrinterLocation when known), PrinterConfiguration (nothing the
// printer does not know: empty) and PrinterStatus at `now`; any other
// name gets an ElementData with Valid="false". Each name is answered once,
// however often it is asked.
std::string printerElements(const Message& request, const std::string& name,
                            const PrinterFacts& facts, std::time_t now,
                            const std::string& messageId);

enum class Fault {
  kActionNotSupported,      // WS-Addressing, an Action it does not know
  kDestinationUnreachable,  // WS-Addressing, a To that is not this endpoint
  kNotAcceptingJobs,        // WS-Print, a print operation it does not take
  kSubscriptionRefused,     // WS-Eventing: no events are offered
};

// The fault answering `request`, and in `httpStatus` the status the SOAP
// 1.2 HTTP binding gives it (400 for a Sender fault, 500 otherwise).
std::string fault(Fault kind, const Message& request,
                  const std::string& messageId, unsigned& httpStatus);

}  // namespace varn::sorvhost::wsd
