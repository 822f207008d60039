// The hosted print service's answers and the faults, read back with XPath,
// and the decoding of the requests they answer.
#include "services/wsd/wsd_print.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/wsd/wsd_soap.h"
#include "wsd_envelope.h"

namespace varn::sorvhost::wsd {
namespace {

using test::envelope;
using test::Reply;

// Everything on the print side uses one kPrintNamespace in both dialects, so a loop over the two
// needs no expectations of its own beyond what namespacesOf returns.
const Dialect kBoth[] = {Dialect::kApril2005, Dialect::kV11};

// The names go in unescaped, so spaces and bad prefixes reach the decoder as a case wrote them.
// The declarations are pasted right behind the element's name and therefore have to begin with a
// space. The wprt prefix is not declared here: it has to come from the envelope around the body.
std::string requestBody(const std::vector<std::string>& names,
                        const std::string& declarations = "") {
  std::string body = "<wprt:GetPrinterElementsRequest" + declarations +
                     "><wprt:RequestedElements>";
  for (const std::string& name : names) {
    body += "<wprt:Name>" + name + "</wprt:Name>";
  }
  return body + "</wprt:RequestedElements></wprt:GetPrinterElementsRequest>";
}

TEST(WsdPrintTest, TheRequestedElementsAreReadAsQualifiedNames) {
  for (Dialect dialect : kBoth) {
    // The three names cover the spaces around a name, a second prefix bound to the print
    // namespace, and a namespace of somebody else's. A decoder that compared prefixes instead of
    // resolving them would fail on the q name.
    const auto m = decode(
        envelope(dialect, kGetPrinterElements, "urn:uuid:1",
                 requestBody({" wprt:PrinterStatus ", "q:PrinterDescription",
                              "x:Thing"},
                             " xmlns:q=\"" + std::string(kPrintNamespace) +
                                 "\" xmlns:x=\"urn:x\"")),
        kMaxRequestBytes);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->action, Action::kGetPrinterElements);
    // The foreign name is kept and the order is the request's. Whether an element is known is
    // decided only when the answer is built.
    const std::vector<QName> want = {{kPrintNamespace, "PrinterStatus"},
                                     {kPrintNamespace, "PrinterDescription"},
                                     {"urn:x", "Thing"}};
    EXPECT_EQ(m->requestedElements, want);
  }
  struct Refused {
    const char* name;
    std::string body;
  };
  // The last case repeats a single name kMaxRequestedElements + 1 times, so the limit counts names
  // as sent, before any repeats are folded.
  const Refused refused[] = {
      {"an undeclared prefix", requestBody({"nope:PrinterStatus"})},
      {"no qualified name", requestBody({"wprt:Printer Status"})},
      {"no request element", "<wprt:Other/>"},
      {"more names than are answered",
       requestBody(std::vector<std::string>(kMaxRequestedElements + 1,
                                            "wprt:PrinterStatus"))},
  };
  for (const Refused& r : refused) {
    // Declared inside the loop, so that a reason left by an earlier case cannot pass for this
    // one's.
    std::string why;
    EXPECT_FALSE(decode(
        envelope(Dialect::kV11, kGetPrinterElements, "urn:uuid:1", r.body),
        kMaxRequestBytes, &why))
        << r.name;
    EXPECT_FALSE(why.empty()) << r.name;
  }
  // As many as are answered decode.
  const auto most =
      decode(envelope(Dialect::kV11, kGetPrinterElements, "urn:uuid:1",
                      requestBody(std::vector<std::string>(
                          kMaxRequestedElements, "wprt:PrinterStatus"))),
             kMaxRequestBytes);
  ASSERT_TRUE(most);
  // The names are all equal and still none is dropped: the decoder keeps repeats, and
  // printerElements is what answers each once.
  EXPECT_EQ(most->requestedElements.size(), kMaxRequestedElements);
  // The other operations of the print service, of metadata and of events.
  struct Kind {
    std::string action;
    Action expected;
  };
  // An action the service does not carry out still decodes, as kPrintOther or kOther, because a
  // fault can be sent only to a request whose MessageID was read. The body is a foreign element
  // throughout: these actions decode without a look at it.
  const Kind kinds[] = {
      {std::string(kPrintNamespace) + "/CreatePrintJob", Action::kPrintOther},
      {kGetMetadata, Action::kGetMetadata},
      {kSubscribe, Action::kSubscribe},
      {"urn:unknown:action", Action::kOther},
  };
  for (const Kind& k : kinds) {
    const auto m = decode(envelope(Dialect::kApril2005, k.action, "urn:uuid:2",
                                   "<x xmlns=\"urn:x\"/>"),
                          kMaxRequestBytes);
    ASSERT_TRUE(m) << k.action;
    EXPECT_EQ(m->action, k.expected) << k.action;
  }
}

// Filled in by hand and not decoded, so the tests of the answer do not hang on the decoder.
Message elementsRequest(Dialect dialect) {
  Message m;
  m.dialect = dialect;
  m.actionUri = kGetPrinterElements;
  m.messageId = "urn:uuid:asked";
  // PrinterStatus and the unknown name twice: each answered once.
  m.requestedElements = {{kPrintNamespace, "PrinterDescription"},
                         {kPrintNamespace, "PrinterStatus"},
                         {kPrintNamespace, "PrinterConfiguration"},
                         {kPrintNamespace, "PrinterStatus"},
                         {"urn:x", "Thing"},
                         {"urn:x", "Thing"}};
  return m;
}

TEST(WsdPrintTest, TheStatusFollowsTheAlertListRowForRow) {
  struct Case {
    const char* name;
    std::vector<PrinterAlert> alerts;
    const char* state;
    const char* primary;
    // One entry for each distinct reason, in the order of first appearance, while the names below
    // have one entry for each alert.
    std::vector<std::string> reasons;
    std::vector<std::string> names;  // of the conditions, in order
  };
  // A group's reason depends on severity: 8 gives MediaLow as a warning and MediaEmpty when
  // critical. In the third case the alerts 8, 11 (critical) and 8 give Stopped, the critical one's
  // reason as primary although it comes second, two reasons and three conditions. In the last,
  // groups 10 and 1 both become Other, so eight alerts give seven reasons.
  const Case cases[] = {
      {"no alerts", {}, "Idle", "None", {"None"}, {}},
      {"warnings only",
       {{false, 8, "Tray 2 is low on paper"}, {false, 9, "Bin almost full"}},
       "Idle",
       "MediaLow",
       {"MediaLow", "OutputAreaAlmostFull"},
       {"MediaLow", "OutputAreaAlmostFull"}},
      {"a critical one stops it and is the primary reason",
       {{false, 8, "Tray 2 is low"},
        {true, 11, "Toner empty"},
        {false, 8, "Tray 3 is low"}},
       "Stopped",
       "MarkerSupplyEmpty",
       {"MediaLow", "MarkerSupplyEmpty"},
       {"MediaLow", "MarkerSupplyEmpty", "MediaLow"}},
      {"each group's reason",
       {{true, 6, "c"},
        {true, 8, "i"},
        {true, 9, "o"},
        {false, 11, "s"},
        {false, 13, "j"},
        {false, 15, "r"},
        {false, 10, "m"},
        {false, 1, "x"}},
       "Stopped",
       "CoverOpen",
       {"CoverOpen", "MediaEmpty", "OutputAreaFull", "MarkerSupplyLow",
        "MediaJam", "InterpreterResourceUnavailable", "Other"},
       {"CoverOpen", "MediaEmpty", "OutputAreaFull", "MarkerSupplyLow",
        "MediaJam", "InterpreterResourceUnavailable", "Other", "Other"}},
  };
  for (Dialect dialect : kBoth) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      PrinterFacts facts;
      // The brackets here and the ampersand in the name have to be escaped in the answer;
      // unescaped they would break the parse or come back changed.
      facts.location = "Print room <2>";
      facts.alerts = c.alerts;
      // The 0 is the time in seconds since the epoch, which fixes PrinterCurrentTime to a text the
      // test can compare.
      const Reply r(printerElements(elementsRequest(dialect), "Hall & co",
                                    facts, 0, "urn:uuid:mine"),
                    dialect);
      ASSERT_TRUE(r.wellFormed());
      EXPECT_EQ(r.text("/soap:Envelope/soap:Header/wsa:RelatesTo"),
                "urn:uuid:asked");
      EXPECT_EQ(r.text("/soap:Envelope/soap:Header/wsa:Action"),
                std::string(kGetPrinterElements) + "Response");
      const std::string data = "//wprt:PrinterElements/wprt:ElementData";
      // The six requested entries fold to four: three known elements, and the unknown name, which
      // is answered as invalid and not left out.
      EXPECT_EQ(r.count(data + "[@Valid='true']"), 3);
      EXPECT_EQ(r.count(data + "[@Valid='false']"), 1);
      EXPECT_EQ(r.text(data + "/wprt:PrinterDescription/wprt:PrinterName"),
                "Hall & co");
      EXPECT_EQ(r.text(data + "/wprt:PrinterDescription/wprt:PrinterLocation"),
                "Print room <2>");
      // Only the location and the alerts were set, and the element is then omitted, not sent
      // empty.
      EXPECT_EQ(r.count(data + "/wprt:PrinterDescription/wprt:PrinterInfo"), 0);
      EXPECT_EQ(r.count(data + "/wprt:PrinterConfiguration"), 1);
      const std::string status = data + "/wprt:PrinterStatus/";
      EXPECT_EQ(r.text(status + "wprt:PrinterCurrentTime"),
                "1970-01-01T00:00:00Z");
      EXPECT_EQ(r.text(status + "wprt:PrinterState"), c.state);
      EXPECT_EQ(r.text(status + "wprt:PrinterPrimaryStateReason"), c.primary);
      const std::string reasons =
          status + "wprt:PrinterStateReasons/wprt:PrinterStateReason";
      // An ASSERT, since the loop below compares by index and would only repeat the same failure.
      // XPath counts from 1, hence the i + 1.
      ASSERT_EQ(r.count(reasons), static_cast<int>(c.reasons.size()));
      for (std::size_t i = 0; i < c.reasons.size(); ++i) {
        EXPECT_EQ(r.text(reasons + "[" + std::to_string(i + 1) + "]"),
                  c.reasons[i]);
      }
      const std::string conditions =
          status + "wprt:ActiveConditions/wprt:PrinterCondition";
      ASSERT_EQ(r.count(conditions), static_cast<int>(c.alerts.size()));
      for (std::size_t i = 0; i < c.alerts.size(); ++i) {
        // A condition's Id is the alert's row in the list counted from 1, so the second alert is
        // Id 2 even when it shares its reason with the first.
        const std::string row =
            conditions + "[@Id='" + std::to_string(i + 1) + "']/wprt:";
        EXPECT_EQ(r.text(row + "Name"), c.names[i]);
        EXPECT_EQ(r.text(row + "Severity"),
                  c.alerts[i].critical ? "Error" : "Warning");
        EXPECT_EQ(r.text(row + "Component"), groupName(c.alerts[i].groupCode));
        EXPECT_EQ(r.text(row + "Description"), c.alerts[i].description);
      }
    }
  }
  // A known code outside the rows' own check, then one without a name, which falls back to
  // "other".
  EXPECT_EQ(groupName(13), "mediaPath");
  EXPECT_EQ(groupName(99), "other");
}

TEST(WsdPrintTest, EachFaultHasItsCodeSubcodeActionAndStatus) {
  struct Case {
    Fault kind;
    const char* code;
    const char* subcodeNs;  // null: the dialect's addressing
    const char* subcode;
    unsigned status;
  };
  const Case cases[] = {
      {Fault::kActionNotSupported, "Sender", nullptr, "ActionNotSupported",
       400},
      {Fault::kDestinationUnreachable, "Sender", nullptr,
       "DestinationUnreachable", 400},
      {Fault::kNotAcceptingJobs, "Receiver", kPrintNamespace,
       "ServerErrorNotAcceptingJobs", 500},
      {Fault::kSubscriptionRefused, "Receiver", kEventingNamespace,
       "EventSourceUnableToProcess", 500},
  };
  for (Dialect dialect : kBoth) {
    const Namespaces& ns = namespacesOf(dialect);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.subcode);
      Message asked;
      asked.dialect = dialect;
      asked.actionUri = "urn:asked:action";
      asked.messageId = "urn:uuid:asked";
      // fault returns the envelope and hands back the HTTP status through this argument; none of
      // the cases expects 0, so a status left unset shows.
      unsigned status = 0;
      const Reply r(fault(c.kind, asked, "urn:uuid:mine", status), dialect);
      ASSERT_TRUE(r.wellFormed());
      EXPECT_EQ(status, c.status);
      // Every fault, WS-Print's and WS-Eventing's too, with the
      // addressing's fault Action.
      EXPECT_EQ(r.text("/soap:Envelope/soap:Header/wsa:Action"),
                std::string(ns.addressing) + "/fault");
      EXPECT_EQ(r.text("/soap:Envelope/soap:Header/wsa:RelatesTo"),
                "urn:uuid:asked");
      const std::string code = "/soap:Envelope/soap:Body/soap:Fault/soap:Code";
      EXPECT_EQ(r.text(code + "/soap:Value"), std::string("soap:") + c.code);
      // The subcode's QName, resolved where it stands.
      const std::string value = r.text(code + "/soap:Subcode/soap:Value");
      const auto colon = value.find(':');
      ASSERT_NE(colon, std::string::npos) << value;
      EXPECT_EQ(value.substr(colon + 1), c.subcode);
      // A prefix inside text is not resolved by the XML parser, so the namespace axis is asked
      // instead. For a value such as p:ActionNotSupported, the Value element must have in scope a
      // namespace node named p whose URI is the expected one. A right local name under an
      // undeclared or wrongly bound prefix counts 0.
      EXPECT_EQ(
          r.count(code + "/soap:Subcode/soap:Value/namespace::*[name()='" +
                  value.substr(0, colon) + "' and .='" +
                  (c.subcodeNs ? c.subcodeNs : ns.addressing) + "']"),
          1);
    }
  }
}

}  // namespace
}  // namespace varn::sorvhost::wsd
