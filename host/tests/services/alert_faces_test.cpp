// serve's three faces of one alert list: the SNMP agent's prtAlertTable,
// IPP's printer-alert (asked with Debian's ipptool) and the WSD-Print
// service's PrinterStatus (GetPrinterElements over HTTP) agree row for row,
// and on whether the printer is stopped.
#if defined(IPPTOOL_PROGRAM) && defined(SORV_TEST_WSD)

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cctype>
#include <set>

#include "serve_fixture.h"

namespace varn::sorvhost::test {
namespace {

// One server process is seeded with seven alerts and then asked for them three ways: an SNMP walk,
// ipptool's printed output, and a SOAP request posted over a plain socket. post fetches the
// WSD-Print response and readStatus picks it apart with XPath, while after and split take the
// attribute lines out of ipptool's text. The answers are matched by position, so the order of the
// seeds is the order expected of each face. The WSD-Print list is polled until it is complete
// before the other two faces are asked once each.
constexpr const char* kPrint =
    "http://schemas.microsoft.com/windows/2006/08/wdp/print";

// The text of the first line of `text` that starts with `prefix`, after it.
std::string after(const std::string& text, const std::string& prefix) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto at = line.find(prefix);
    if (at != std::string::npos) return line.substr(at + prefix.size());
  }
  return std::string();
}

// Empty text gives no parts at all, and a separator at the very end adds no empty part, but "a,,b"
// gives three.
std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, by);) parts.push_back(part);
  return parts;
}

// POSTs `body` to 127.0.0.1:`port` `target`; the response's body, or "".
std::string post(int port, const std::string& target, const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string response;
  // A refused connection leaves the response empty, so the caller sees "" and can simply ask
  // again.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    // "Connection: close" makes the server's close mark the end of the response, so the loop below
    // needs no length from the header.
    const std::string request =
        "POST " + target +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        "Content-Type: application/soap+xml\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    char buffer[65536];
    // The 20 seconds bound each wait for more data, not the whole exchange. On a timeout whatever
    // has arrived so far is used.
    while (::poll(&p, 1, 20000) > 0) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      response.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  // The status line goes with the header, so an HTTP error shows only in the body lacking the
  // expected elements.
  const auto head = response.find("\r\n\r\n");
  return head == std::string::npos ? std::string() : response.substr(head + 4);
}

// One PrinterCondition as the WSD-Print face gives it.
struct Condition {
  std::string id, component, severity, description;
};

// The PrinterState and the ActiveConditions of a GetPrinterElements
// response, in document order.
bool readStatus(const std::string& xml, std::string& state,
                std::vector<Condition>& conditions,
                std::set<std::string>& reasons) {
  // The document is declared before the context that points into it, so the context is freed
  // first. NONET keeps the parser off the network, and NOERROR keeps it quiet about text that is
  // not XML.
  std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "status.xml",
                    nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR),
      xmlFreeDoc);
  // An empty or cut response ends here, with the output arguments untouched.
  if (!doc) return false;
  std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContext*)> context(
      xmlXPathNewContext(doc.get()), xmlXPathFreeContext);
  // XPath 1.0 matches by namespace URI, and an unprefixed name means no namespace. The prefix is
  // this test's own and need not be the one the service writes.
  xmlXPathRegisterNs(context.get(), BAD_CAST "wprt", BAD_CAST kPrint);
  // string() gives the text of the first matching node, or "" when there is none, so absent and
  // empty look the same. Both loops below use that to find their end.
  const auto text = [&](const std::string& path) {
    xmlXPathObject* o = xmlXPathEvalExpression(
        BAD_CAST("string(" + path + ")").c_str(), context.get());
    std::string value =
        o && o->stringval ? reinterpret_cast<const char*>(o->stringval) : "";
    // The value was copied above, because this frees the string the result holds.
    xmlXPathFreeObject(o);
    return value;
  };
  state = text("//wprt:PrinterStatus/wprt:PrinterState");
  reasons.clear();
  // XPath counts from 1. The parentheses matter: (//x)[2] is the second x of the document, while
  // //x[2] is an x that is second within its own parent.
  for (int i = 1;; ++i) {
    const std::string reason =
        text("(//wprt:PrinterStateReasons/wprt:PrinterStateReason)[" +
             std::to_string(i) + "]");
    if (reason.empty()) break;
    reasons.insert(reason);
  }
  conditions.clear();
  for (int i = 1;; ++i) {
    const std::string row = "(//wprt:ActiveConditions/wprt:PrinterCondition)[" +
                            std::to_string(i) + "]";
    // The Id decides whether a row exists, so a row with an empty component or description is
    // still kept and fails later with its own message.
    if (text(row + "/@Id").empty()) break;
    conditions.push_back({text(row + "/@Id"), text(row + "/wprt:Component"),
                          text(row + "/wprt:Severity"),
                          text(row + "/wprt:Description")});
  }
  // True says only that the XML parsed. The state and the lists may still be empty, so the caller
  // checks the count as well.
  return true;
}

class AlertFacesTest : public ServeTest {};

TEST_F(AlertFacesTest, SnmpIppAndWsdPrintGiveTheSameAlertsRowForRow) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  // Each group the faces name, critical and not.
  struct Seed {
    const char* group;
    bool critical;
    int code;               // PrtAlertGroupTC
    const char* component;  // its RFC name, as IPP and WSD-Print give it
  };
  // The normal and critical seeds are mixed so that a face that sorted by severity would fail. The
  // last group is no known name and must come out as other, code 1, which is distinct from the
  // group really called unknown, code 2.
  const Seed seeds[] = {
      {"cover", true, 6, "cover"},
      {"input", false, 8, "input"},
      {"marker supplies", true, 11, "markerSupplies"},
      {"media path", false, 13, "mediaPath"},
      {"unknown", false, 2, "unknown"},
      {"fin attribute", false, 33, "finAttribute"},
      {"something new", false, 1, "other"},
  };
  {
    // The inner block closes the stream, and so flushes the file, before the server starts and
    // reads it.
    std::ofstream conf(work_ / "data" / "backends.conf", std::ios::trunc);
    conf << "channels = 1\n";
    int n = 0;
    for (const Seed& s : seeds) {
      // The first seed becomes "alert = 700 | critical | none | cover | Alert 0 of the cover". The
      // descriptions must hold no comma, since ipptool's list is split at commas further down.
      conf << "alert = " << 700 + n << " | "
           << (s.critical ? "critical" : "normal") << " | none | " << s.group
           << " | Alert " << n << " of the " << s.group << "\n";
      ++n;
    }
  }
  // The SNMP port is chosen beforehand, while the other two are given as 0 and read back from what
  // the server prints.
  const int snmpPort = freePort();
  Child& child = serve({"--snmp-port", std::to_string(snmpPort), "--ipp-port",
                        "0", "--wsd-http-port", "0"});
  int ippPort = 0;
  int wsdPort = 0;
  ASSERT_TRUE(eventually([&] {
    std::smatch ipp;
    std::smatch wsd;
    // The copy needs a name: the match results hold iterators into this string and are read after
    // the search.
    const std::string err = child.err();
    if (!std::regex_search(err, ipp,
                           std::regex("IPP server on ipp://127\\.0\\.0"
                                      "\\.1:([0-9]+)/")) ||
        !std::regex_search(err, wsd, std::regex("metadata on TCP ([0-9]+)"))) {
      return false;
    }
    ippPort = std::stoi(ipp[1]);
    wsdPort = std::stoi(wsd[1]);
    return true;
  })) << child.err();

  // WSD-Print: the list reaches the service at its watcher's next look.
  const std::string request =
      std::string(
          "<?xml version=\"1.0\"?><s:Envelope "
          "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
          "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/"
          "addressing\" xmlns:p=\"") +
      kPrint + "\"><s:Header><a:Action>" + kPrint +
      "/GetPrinterElements</a:Action><a:MessageID>urn:uuid:faces</a:MessageID>"
      "</s:Header><s:Body><p:GetPrinterElementsRequest><p:RequestedElements>"
      "<p:Name>p:PrinterStatus</p:Name></p:RequestedElements>"
      "</p:GetPrinterElementsRequest></s:Body></s:Envelope>";
  std::string state;
  std::vector<Condition> wsd;
  std::set<std::string> wsdReasons;
  ASSERT_TRUE(eventually([&] {
    // readStatus clears its lists on each parsed response, so repeated tries do not pile up rows.
    // Waiting for the full count also makes wsd[i] valid in the comparison loop.
    return readStatus(post(wsdPort, "/wsd/print", request), state, wsd,
                      wsdReasons) &&
           wsd.size() == std::size(seeds);
  })) << post(wsdPort, "/wsd/print", request);

  // SNMP: the table's severity, group and description columns.
  const ProcessResult walk =
      snmp(SNMPWALK_PROGRAM, snmpPort, {kAlertEntry}, "maplesyrup");
  ASSERT_EQ(walk.exitCode, 0) << walk.err;

  // IPP: printer-alert and printer-alert-description, comma-separated.
  const ProcessResult ipp =
      runProcess("/usr/bin/env",
                 {"HOME=" + (work_ / "tools").string(), IPPTOOL_PROGRAM, "-tv",
                  "ipp://127.0.0.1:" + std::to_string(ippPort) + "/ipp/print",
                  IPPTOOL_GET_PRINTER_ATTRIBUTES},
                 work_.string(), "");
  const std::vector<std::string> alerts =
      split(after(ipp.out, "printer-alert (1setOf octetString) = "), ',');
  const std::vector<std::string> descriptions =
      split(after(ipp.out,
                  "printer-alert-description (1setOf textWithoutLanguage) = "),
            ',');
  // These two sizes are asserted, not just expected, because the loop below indexes both lists by
  // seed.
  ASSERT_EQ(alerts.size(), std::size(seeds)) << ipp.out;
  ASSERT_EQ(descriptions.size(), std::size(seeds)) << ipp.out;

  for (std::size_t i = 0; i < std::size(seeds); ++i) {
    SCOPED_TRACE(seeds[i].group);
    // A critical seed is 3 in SNMP, "critical" in IPP and "Error" in WSD-Print. A normal one is 4,
    // "warning" and "Warning".
    const Seed& s = seeds[i];
    // Table rows are indexed by device and then by alert, both from 1. The severity of seed 0 is
    // thus at kAlertEntry followed by ".2.1.1".
    const std::string row = ".1." + std::to_string(i + 1);
    const auto column = [&](int c) {
      return valueOf(walk,
                     std::string(kAlertEntry) + "." + std::to_string(c) + row);
    };
    const std::string description =
        "Alert " + std::to_string(i) + " of the " + s.group;
    // SNMP
    EXPECT_EQ(column(2), std::string("INTEGER: ") + (s.critical ? "3" : "4"));
    EXPECT_EQ(column(4), "INTEGER: " + std::to_string(s.code));
    EXPECT_EQ(column(8), "STRING: \"" + description + "\"");
    // IPP
    const std::string index = ";index=" + std::to_string(i + 1) + ";";
    // The semicolons on both sides make the whole field match, so index=1 could not be satisfied
    // by index=10.
    EXPECT_NE(alerts[i].find(index), std::string::npos) << alerts[i];
    EXPECT_NE(alerts[i].find(std::string(";severity=") +
                             (s.critical ? "critical" : "warning") + ";"),
              std::string::npos)
        << alerts[i];
    EXPECT_NE(alerts[i].find(std::string(";group=") + s.component + ";"),
              std::string::npos)
        << alerts[i];
    EXPECT_EQ(descriptions[i], description);
    // WSD-Print
    EXPECT_EQ(wsd[i].id, std::to_string(i + 1));
    EXPECT_EQ(wsd[i].severity, s.critical ? "Error" : "Warning");
    EXPECT_EQ(wsd[i].component, s.component);
    EXPECT_EQ(wsd[i].description, description);
  }
  // A critical alert stops the printer on both faces that say so, and
  // they give the same reasons: IPP's keywords without their severity,
  // in WS-Print's spelling ("media-low-warning" is MediaLow).
  EXPECT_EQ(after(ipp.out, "printer-state (enum) = "), "stopped") << ipp.out;
  EXPECT_EQ(state, "Stopped");
  std::set<std::string> ippReasons;
  // The keyword is taken by value because its suffix is cut off in place.
  for (std::string keyword : split(
           after(ipp.out, "printer-state-reasons (1setOf keyword) = "), ',')) {
    for (const char* suffix : {"-warning", "-error"}) {
      const std::string tail = suffix;
      // Only a keyword longer than the suffix is cut, so the result is not left empty.
      if (keyword.size() > tail.size() &&
          keyword.compare(keyword.size() - tail.size(), tail.size(), tail) ==
              0) {
        keyword.erase(keyword.size() - tail.size());
      }
    }
    std::string camel;
    bool upper = true;
    // Each hyphen is dropped and raises the letter after it, and the first letter is raised too:
    // "cover-open" becomes "CoverOpen".
    for (const char c : keyword) {
      if (c == '-') {
        upper = true;
        continue;
      }
      camel += upper ? static_cast<char>(std::toupper(c)) : c;
      upper = false;
    }
    ippReasons.insert(camel);
  }
  // Both sides are sets, so order and repeats do not count, but a reason that only one face gives
  // does.
  EXPECT_EQ(wsdReasons, ippReasons) << ipp.out;
}

}  // namespace
}  // namespace varn::sorvhost::test

#endif
