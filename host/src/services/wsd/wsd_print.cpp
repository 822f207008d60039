// The print service's answers and the faults, written as text.
#include "services/wsd/wsd_print.h"

#include <algorithm>
#include <cstdio>

namespace varn::sorvhost::wsd {

namespace {

struct GroupName {
  int code;
  const char* name;
};

// PrtAlertGroupTC (RFC 3805; the finisher's from RFC 3806).
const GroupName kGroups[] = {{1, "other"},
                             {2, "unknown"},
                             {3, "hostResourcesMIBStorageTable"},
                             {4, "hostResourcesMIBDeviceTable"},
                             {5, "generalPrinter"},
                             {6, "cover"},
                             {7, "localization"},
                             {8, "input"},
                             {9, "output"},
                             {10, "marker"},
                             {11, "markerSupplies"},
                             {12, "markerColorant"},
                             {13, "mediaPath"},
                             {14, "channel"},
                             {15, "interpreter"},
                             {16, "consoleDisplayBuffer"},
                             {17, "consoleLights"},
                             {18, "alert"},
                             {30, "finDevice"},
                             {31, "finSupply"},
                             {32, "finSupplyMediaInput"},
                             {33, "finAttribute"}};

struct ElementName {
  const char* local;
  void (*write)(std::string& out, const std::string& name,
                const PrinterFacts& facts, std::time_t now);
};

void text(std::string& out, const char* element, const std::string& value) {
  out += "<wprt:";
  out += element;
  out += " xml:lang=\"en\">";
  out += escapeXml(value);
  out += "</wprt:";
  out += element;
  out += ">";
}

void description(std::string& out, const std::string& name,
                 const PrinterFacts& facts, std::time_t) {
  out += "<wprt:PrinterDescription>";
  text(out, "PrinterName", name);
  if (!facts.info.empty()) text(out, "PrinterInfo", facts.info);
  if (!facts.location.empty()) text(out, "PrinterLocation", facts.location);
  out += "</wprt:PrinterDescription>";
}

void configuration(std::string& out, const std::string&, const PrinterFacts&,
                   std::time_t) {
  out += "<wprt:PrinterConfiguration/>";
}

void status(std::string& out, const std::string&, const PrinterFacts& facts,
            std::time_t now) {
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char time[32];
  std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &utc);
  const auto& alerts = facts.alerts;
  const bool stopped =
      std::any_of(alerts.begin(), alerts.end(),
                  [](const PrinterAlert& a) { return a.critical; });
  std::vector<std::string> reasons;
  for (const PrinterAlert& a : alerts) {
    std::string reason = reasonOfGroup(a.groupCode, a.critical);
    if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) {
      reasons.push_back(std::move(reason));
    }
  }
  // The first critical row's reason, else the first row's.
  std::string primary = "None";
  const auto critical =
      std::find_if(alerts.begin(), alerts.end(),
                   [](const PrinterAlert& a) { return a.critical; });
  if (critical != alerts.end()) {
    primary = reasonOfGroup(critical->groupCode, true);
  } else if (!alerts.empty()) {
    primary = reasonOfGroup(alerts[0].groupCode, false);
  }
  out += "<wprt:PrinterStatus><wprt:PrinterCurrentTime>";
  out += time;
  out += "</wprt:PrinterCurrentTime><wprt:PrinterState>";
  out += stopped ? "Stopped" : "Idle";
  out += "</wprt:PrinterState><wprt:PrinterPrimaryStateReason>";
  out += primary;
  out += "</wprt:PrinterPrimaryStateReason><wprt:PrinterStateReasons>";
  if (reasons.empty()) reasons.push_back("None");
  for (const std::string& reason : reasons) {
    out += "<wprt:PrinterStateReason>" + reason + "</wprt:PrinterStateReason>";
  }
  out += "</wprt:PrinterStateReasons><wprt:QueuedJobCount>0";
  out += "</wprt:QueuedJobCount><wprt:ActiveConditions>";
  for (std::size_t i = 0; i < alerts.size(); ++i) {
    const PrinterAlert& a = alerts[i];
    out += "<wprt:PrinterCondition Id=\"" + std::to_string(i + 1) + "\">";
    out += "<wprt:Component>" + groupName(a.groupCode) + "</wprt:Component>";
    out +=
        "<wprt:Name>" + reasonOfGroup(a.groupCode, a.critical) + "</wprt:Name>";
    out += "<wprt:Severity>";
    out += a.critical ? "Error" : "Warning";
    out += "</wprt:Severity>";
    text(out, "Description", a.description);
    out += "</wprt:PrinterCondition>";
  }
  out += "</wprt:ActiveConditions></wprt:PrinterStatus>";
}

const ElementName kElements[] = {{"PrinterDescription", description},
                                 {"PrinterConfiguration", configuration},
                                 {"PrinterStatus", status}};

struct FaultText {
  bool sender;
  const char* subcodeNs;  // null: the request's addressing namespace
  const char* subcode;
  const char* reason;
};

FaultText faultText(Fault kind) {
  switch (kind) {
    case Fault::kActionNotSupported:
      return {true, nullptr, "ActionNotSupported",
              "The endpoint does not take this Action."};
    case Fault::kDestinationUnreachable:
      return {true, nullptr, "DestinationUnreachable",
              "No endpoint here has this address."};
    case Fault::kNotAcceptingJobs:
      return {false, kPrintNamespace, "ServerErrorNotAcceptingJobs",
              "This printer takes no print jobs here."};
    case Fault::kSubscriptionRefused:
      break;
  }
  return {false, kEventingNamespace, "EventSourceUnableToProcess",
          "This printer offers no event subscriptions."};
}

}  // namespace

std::string reasonOfGroup(int groupCode, bool critical) {
  switch (groupCode) {
    case 6:
      return "CoverOpen";
    case 8:
      return critical ? "MediaEmpty" : "MediaLow";
    case 9:
      return critical ? "OutputAreaFull" : "OutputAreaAlmostFull";
    case 11:
      return critical ? "MarkerSupplyEmpty" : "MarkerSupplyLow";
    case 13:
      return "MediaJam";
    case 15:
      return "InterpreterResourceUnavailable";
    default:
      return "Other";
  }
}

std::string groupName(int groupCode) {
  for (const GroupName& g : kGroups) {
    if (g.code == groupCode) return g.name;
  }
  return "other";
}

std::string printerElements(const Message& request, const std::string& name,
                            const PrinterFacts& facts, std::time_t now,
                            const std::string& messageId) {
  std::string body = "<wprt:GetPrinterElementsResponse><wprt:PrinterElements>";
  const auto& names = request.requestedElements;
  for (auto it = names.begin(); it != names.end(); ++it) {
    const QName& wanted = *it;
    // A name asked again is answered once: the answer grows with the
    // names asked, not with their repeats.
    if (std::find(names.begin(), it, wanted) != it) continue;
    const ElementName* known = nullptr;
    if (wanted.ns == kPrintNamespace) {
      for (const ElementName& e : kElements) {
        if (wanted.local == e.local) known = &e;
      }
    }
    if (known) {
      body += "<wprt:ElementData Name=\"wprt:";
      body += known->local;
      body += "\" Valid=\"true\">";
      known->write(body, name, facts, now);
      body += "</wprt:ElementData>";
    } else {
      // The name as asked, under a prefix of its own.
      body += "<wprt:ElementData xmlns:q=\"" + escapeXml(wanted.ns) +
              "\" Name=\"q:" + escapeXml(wanted.local) + "\" Valid=\"false\"/>";
    }
  }
  body += "</wprt:PrinterElements></wprt:GetPrinterElementsResponse>";
  return replyEnvelope(request.dialect,
                       std::string(kGetPrinterElements) + "Response", messageId,
                       request.messageId, body);
}

std::string fault(Fault kind, const Message& request,
                  const std::string& messageId, unsigned& httpStatus) {
  const FaultText t = faultText(kind);
  const Namespaces& ns = namespacesOf(request.dialect);
  httpStatus = t.sender ? 400 : 500;
  std::string body = "<soap:Fault";
  std::string subcode = "wsa:";
  if (t.subcodeNs) {
    body += " xmlns:f=\"";
    body += t.subcodeNs;
    body += "\"";
    subcode = "f:";
  }
  subcode += t.subcode;
  body += "><soap:Code><soap:Value>";
  body += t.sender ? "soap:Sender" : "soap:Receiver";
  body += "</soap:Value><soap:Subcode><soap:Value>" + subcode +
          "</soap:Value></soap:Subcode></soap:Code>";
  body += "<soap:Reason><soap:Text xml:lang=\"en\">";
  body += t.reason;
  body += "</soap:Text></soap:Reason>";
  if (kind == Fault::kActionNotSupported && request.dialect == Dialect::kV11) {
    body += "<soap:Detail><wsa:ProblemAction><wsa:Action>" +
            escapeXml(request.actionUri) +
            "</wsa:Action></wsa:ProblemAction></soap:Detail>";
  }
  body += "</soap:Fault>";
  // WS-Eventing's faults, as WS-Print's, go with the addressing's fault
  // Action.
  return replyEnvelope(request.dialect, std::string(ns.addressing) + "/fault",
                       messageId, request.messageId, body);
}

}  // namespace varn::sorvhost::wsd
