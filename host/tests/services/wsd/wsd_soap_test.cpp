// The SOAP layer: what decode() reads and refuses, the envelopes the
// responder writes against WS-Discovery's required elements, and the
// matching rules of Types and Scopes.
#include "services/wsd/wsd_soap.h"

#include <gtest/gtest.h>

#include "services/wsd/wsd_match.h"
#include "services/wsd/wsd_messages.h"
#include "services/wsd/wsd_metadata.h"
#include "wsd_envelope.h"

namespace varn::sorvhost::wsd {
namespace {

using test::envelope;
using test::Reply;

// Drives the SOAP layer from both ends: hand-made envelopes go into decode(), and envelopes from
// the message builders are parsed by Reply and queried by XPath. The discovery messages are also
// fed back to decode(), which ties the two ends together. Between them, typesMatch() and
// scopesMatch() are checked with tables of probes against fixed device values, and describe() is
// checked for its fallbacks and its digest. Many tests loop over this array, since the namespaces,
// and with them the expected strings, depend on the dialect.
const Dialect kBoth[] = {Dialect::kApril2005, Dialect::kV11};

TEST(WsdDecodeTest, ReadsAProbeInEitherDialect) {
  for (Dialect dialect : kBoth) {
    const auto m = decode(
        envelope(dialect, "Probe", "urn:uuid:1",
                 "<wsd:Probe><wsd:Types>wsdp:Device  wprt:PrintDeviceType"
                 "</wsd:Types><wsd:Scopes MatchBy=\"x:y\"> a:b  c:d "
                 "</wsd:Scopes></wsd:Probe>"),
        kMaxDatagramBytes);
    // Stops the test here on a refusal, because the lines below dereference the result.
    ASSERT_TRUE(m);
    EXPECT_EQ(m->dialect, dialect);
    EXPECT_EQ(m->action, Action::kProbe);
    EXPECT_EQ(m->messageId, "urn:uuid:1");
    EXPECT_EQ(m->to, namespacesOf(dialect).discoveryTo);
    ASSERT_TRUE(m->hasTypes);
    // The count is asserted before the elements are indexed; the double blank between the two
    // names must not produce a third, empty type.
    ASSERT_EQ(m->types.size(), 2u);
    // A type is compared by namespace and local name, so the prefix the sender chose does not
    // matter.
    EXPECT_EQ(m->types[0], (QName{namespacesOf(dialect).devprof, "Device"}));
    EXPECT_EQ(m->types[1], (QName{kPrintNamespace, "PrintDeviceType"}));
    EXPECT_TRUE(m->hasScopes);
    // Blanks at the ends and runs between are only separators: " a:b  c:d " gives exactly two
    // scopes.
    EXPECT_EQ(m->scopes, (std::vector<std::string>{"a:b", "c:d"}));
    // An unfamiliar rule is no reason for decode() to refuse; the value is passed on as sent, and
    // scopesMatch() decides what it means.
    EXPECT_EQ(m->matchBy, "x:y");
  }
}

// Prefixes in element content are not resolved by the XML parser, so decode() must look them up
// from the Types element itself. A lookup at the envelope only would not find p.
TEST(WsdDecodeTest, ResolvesTypePrefixesInTheirOwnScope) {
  // The prefix is declared on the Types element itself, under another name.
  const auto m =
      decode(envelope(Dialect::kApril2005, "Probe", "urn:uuid:2",
                      "<wsd:Probe><wsd:Types xmlns:p=\"" +
                          std::string(kPrintNamespace) +
                          "\">p:PrintDeviceType</wsd:Types></wsd:Probe>"),
             kMaxDatagramBytes);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->types.size(), 1u);
  EXPECT_EQ(m->types[0], (QName{kPrintNamespace, "PrintDeviceType"}));
}

TEST(WsdDecodeTest, ReadsResolveAndGet) {
  // The address is padded with blanks here, and the expected endpoint has none, so decode() must
  // trim it.
  const auto resolve = decode(
      envelope(Dialect::kV11, "Resolve", "urn:uuid:3",
               "<wsd:Resolve><wsa:EndpointReference><wsa:Address> urn:uuid:dev "
               "</wsa:Address></wsa:EndpointReference></wsd:Resolve>"),
      kMaxDatagramBytes);
  ASSERT_TRUE(resolve);
  EXPECT_EQ(resolve->action, Action::kResolve);
  EXPECT_EQ(resolve->endpoint, "urn:uuid:dev");
  // A Get has an empty body and names its device in the To header, so the address is expected in
  // `to` and not in `endpoint`. It is also read under the request limit instead of the datagram
  // one.
  const auto get = decode(envelope(Dialect::kApril2005, kTransferGet,
                                   "urn:uuid:4", "", "urn:uuid:dev"),
                          kMaxRequestBytes);
  ASSERT_TRUE(get);
  EXPECT_EQ(get->action, Action::kGet);
  EXPECT_EQ(get->to, "urn:uuid:dev");
}

// Each case must be refused and must give a reason. Most are built to break one rule.
TEST(WsdDecodeTest, RefusesWhatIsNoDiscoveryMessage) {
  const std::string probe = "<wsd:Probe/>";
  // The base for several cases, which cut it, shorten its limit or put another prolog before it.
  const std::string good =
      envelope(Dialect::kApril2005, "Probe", "urn:uuid:5", probe);
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t limit;
  };
  // Held as std::string so that a literal can be joined to it with +.
  const std::string soap = kSoapNamespace;
  const std::string wsa = namespacesOf(Dialect::kApril2005).addressing;
  // The size case sets the limit to one byte less than the message, so it pins the exact boundary.
  // The DTD case keeps the envelope from its root tag on, so only the prolog differs from the
  // accepted message.
  const Case cases[] = {
      {"empty", "", kMaxDatagramBytes},
      {"not XML", "hello", kMaxDatagramBytes},
      {"cut short", good.substr(0, good.size() - 10), kMaxDatagramBytes},
      {"over the limit", good, good.size() - 1},
      {"a DTD",
       "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"b\">]>" +
           good.substr(good.find("<soap:Envelope")),
       kMaxDatagramBytes},
      {"SOAP 1.1",
       "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\">"
       "<e:Header/><e:Body/></e:Envelope>",
       kMaxDatagramBytes},
      {"no Header",
       "<soap:Envelope xmlns:soap=\"" + soap +
           "\"><soap:Body/></soap:Envelope>",
       kMaxDatagramBytes},
      {"no MessageID",
       "<soap:Envelope xmlns:soap=\"" + soap + "\" xmlns:wsa=\"" + wsa +
           "\"><soap:Header><wsa:Action>" +
           namespacesOf(Dialect::kApril2005).discovery +
           "/Probe</wsa:Action></soap:Header><soap:Body>"
           "<wsd:Probe xmlns:wsd=\"" +
           namespacesOf(Dialect::kApril2005).discovery +
           "\"/></soap:Body></soap:Envelope>",
       kMaxDatagramBytes},
      {"an unknown addressing version",
       "<soap:Envelope xmlns:soap=\"" + soap +
           "\" xmlns:wsa=\"urn:other\"><soap:Header><wsa:Action>x</wsa:Action>"
           "<wsa:MessageID>m</wsa:MessageID></soap:Header><soap:Body/>"
           "</soap:Envelope>",
       kMaxDatagramBytes},
      {"a Probe action without a Probe",
       envelope(Dialect::kApril2005, "Probe", "urn:uuid:6", "<wsd:Resolve/>"),
       kMaxDatagramBytes},
      {"a type of an undeclared prefix",
       envelope(Dialect::kApril2005, "Probe", "urn:uuid:7",
                "<wsd:Probe><wsd:Types>nope:Device</wsd:Types></wsd:Probe>"),
       kMaxDatagramBytes},
      {"an external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE x SYSTEM \"http://198.18.0.9/x\">"
       "<x/>",
       kMaxDatagramBytes},
  };
  // The control: the unchanged message is accepted, so the refusals of its variants come from the
  // change made to each.
  EXPECT_TRUE(decode(good, kMaxDatagramBytes));
  for (const Case& c : cases) {
    // Declared inside the loop so a reason left by one case cannot satisfy the check of the next.
    std::string why;
    EXPECT_FALSE(decode(c.bytes, c.limit, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }
}

TEST(WsdMatchTest, TypesMatchOnlyWhenEveryProbedTypeIsTheDevices) {
  for (Dialect dialect : kBoth) {
    const std::string devprof = namespacesOf(dialect).devprof;
    const std::vector<QName> ours = deviceTypes(dialect);
    // A probe that names no type asks for any device, so the empty list matches.
    EXPECT_TRUE(typesMatch({}, ours));
    EXPECT_TRUE(typesMatch({{devprof, "Device"}}, ours));
    EXPECT_TRUE(typesMatch({{kPrintNamespace, "PrintDeviceType"}}, ours));
    EXPECT_TRUE(typesMatch(
        {{kPrintNamespace, "PrintDeviceType"}, {devprof, "Device"}}, ours));
    // One type the device lacks fails the whole probe, even though the other one matches.
    EXPECT_FALSE(typesMatch({{devprof, "Device"}, {"urn:x", "Scanner"}}, ours));
    // The right local name in the wrong namespace is a different type, and the next line shows
    // that case counts too.
    EXPECT_FALSE(typesMatch({{kPrintNamespace, "Device"}}, ours));
    EXPECT_FALSE(typesMatch({{devprof, "device"}}, ours));
  }
  // The other dialect's device profile is another type.
  EXPECT_FALSE(typesMatch({{namespacesOf(Dialect::kV11).devprof, "Device"}},
                          deviceTypes(Dialect::kApril2005)));
}

TEST(WsdMatchTest, ScopesMatchByTheUriRuleOrStrcmp0) {
  // The first scope has the segments Building, Floor2 and Room5, which the URI cases below probe
  // by prefix; the second has no hierarchy and suits exact comparison.
  const std::vector<std::string> device = {
      "http://Example.org/Building/Floor2/Room5", "urn:room:5"};
  struct Case {
    std::vector<std::string> probed;
    const char* rule;  // "" default, "uri", "strcmp0", or another
    bool match;
  };
  // Under the URI rule, scheme and host ignore case, and the probe's path segments must be the
  // leading ones of the device's. A trailing slash, query or fragment makes no difference, while a
  // "." or ".." segment prevents a match. With several probed scopes, each has to match some
  // device scope. An unknown rule matches nothing, not even an empty list, which the default rule
  // accepts.
  const Case cases[] = {
      {{}, "", true},
      {{"http://example.ORG/Building"}, "", true},
      {{"HTTP://example.org/Building/Floor2/Room5"}, "uri", true},
      {{"http://example.org/Building/Floor2/"}, "", true},
      {{"http://example.org/Building/Floor2?q=1#f"}, "", true},
      {{"http://example.org/Build"}, "", false},     // segment-wise, not string
      {{"http://example.org/building"}, "", false},  // paths keep their case
      {{"http://example.org/Building/Floor2/Room5/Desk"}, "", false},
      {{"http://example.org/Building/./Floor2"}, "", false},
      {{"http://example.org/Building/../Building"}, "", false},
      {{"https://example.org/Building"}, "", false},
      {{"http://other.org/Building"}, "", false},
      {{"http://example.org/Building", "urn:room:5"}, "", true},
      {{"http://example.org/Building", "urn:room:6"}, "", false},
      {{"urn:room:5"}, "strcmp0", true},
      {{"http://example.org/Building"}, "strcmp0", false},
      {{"urn:room:5"}, "urn:unknown:rule", false},
      {{}, "urn:unknown:rule", false},
  };
  // The RFC 3986 rule named in the April 2005 namespace, as other stacks
  // send it, is that dialect's URI rule; in 1.1 it is no rule of its own.
  struct Named {
    Dialect dialect;
    std::vector<std::string> probed;
    bool match;
  };
  // The last row would match under the default rule, so its false result comes from the rule name
  // alone.
  const Named named[] = {
      {Dialect::kApril2005, {"http://EXAMPLE.org/Building/Floor2"}, true},
      {Dialect::kApril2005, {"http://example.org/Building/../Building"}, false},
      {Dialect::kApril2005, {"http://example.org/Garage"}, false},
      {Dialect::kV11, {"http://example.org/Building"}, false},
  };
  for (const Named& n : named) {
    EXPECT_EQ(scopesMatch(n.probed, kMatchByRfc3986In2005, n.dialect, device),
              n.match)
        << n.probed[0];
  }
  for (Dialect dialect : kBoth) {
    const Namespaces& ns = namespacesOf(dialect);
    for (const Case& c : cases) {
      // The words are compared as std::string, since == on two char pointers would compare
      // addresses. An empty or unknown rule goes through as it stands.
      const std::string rule = std::string(c.rule) == "uri" ? ns.matchByUri
                               : std::string(c.rule) == "strcmp0"
                                   ? ns.matchByStrcmp
                                   : c.rule;
      // The label checks for an empty list first, because probed[0] on an empty vector is
      // undefined.
      EXPECT_EQ(scopesMatch(c.probed, rule, dialect, device), c.match)
          << (c.probed.empty() ? "(none)" : c.probed[0]) << " by " << c.rule;
    }
  }
}

// Filled by position: endpoint, scopes, transport address, metadata version. The tests below
// expect these values literally, such as "7" and "urn:room:5", so change them together.
Announcement device() {
  return {"urn:uuid:00000000-0000-4000-8000-000000000001",
          {"urn:room:5"},
          "http://127.0.0.1:5357/wsd/x",
          7};
}

// The elements WS-Discovery requires in the header of every message it
// sends with an AppSequence.
void expectHeader(const Reply& reply, Dialect dialect,
                  const std::string& action, const std::string& to,
                  const std::string& relatesTo) {
  const Namespaces& ns = namespacesOf(dialect);
  // The expected action is the dialect's discovery namespace, a slash and the short name, for
  // example ".../Hello".
  EXPECT_EQ(reply.text("/soap:Envelope/soap:Header/wsa:Action"),
            std::string(ns.discovery) + "/" + action);
  EXPECT_EQ(reply.text("/soap:Envelope/soap:Header/wsa:To"), to);
  // The id is newly generated for each message, so only its nine-character prefix can be compared.
  EXPECT_EQ(reply.text("/soap:Envelope/soap:Header/wsa:MessageID").substr(0, 9),
            "urn:uuid:");
  // Hello and Bye answer no request; the caller passes an empty string for them.
  EXPECT_EQ(reply.text("/soap:Envelope/soap:Header/wsa:RelatesTo"), relatesTo);
  // Instance 12 and message number 3 are the Sequence the calling test builds; the two places must
  // agree.
  EXPECT_EQ(
      reply.text("/soap:Envelope/soap:Header/wsd:AppSequence/@InstanceId"),
      "12");
  EXPECT_EQ(
      reply.text("/soap:Envelope/soap:Header/wsd:AppSequence/@MessageNumber"),
      "3");
}

// Runs four builders through one set of checks, with the table holding what differs: the body
// path, the addressee and the related message.
TEST(WsdMessagesTest, EachEnvelopeHoldsTheRequiredElements) {
  const Sequence sequence{12, 3};
  for (Dialect dialect : kBoth) {
    const Namespaces& ns = namespacesOf(dialect);
    struct Case {
      const char* action;
      std::string xml;
      const char* body;  // the path of the element holding the endpoint
      bool announces;    // Types, Scopes, XAddrs and MetadataVersion too
      const char* to;
      const char* relatesTo;
    };
    // Hello and Bye go to the discovery address, whereas the two matches go to the anonymous
    // address and relate to the request id they were given. Bye is passed just the endpoint, so
    // its row turns off the checks of types, scopes, addresses and version.
    const Case cases[] = {
        {"Hello", hello(dialect, device(), sequence, newMessageId()),
         "wsd:Hello", true, ns.discoveryTo, ""},
        {"Bye", bye(dialect, device().endpoint, sequence, newMessageId()),
         "wsd:Bye", false, ns.discoveryTo, ""},
        {"ProbeMatches",
         probeMatches(dialect, device(), sequence, newMessageId(),
                      "urn:uuid:p"),
         "wsd:ProbeMatches/wsd:ProbeMatch", true, ns.anonymous, "urn:uuid:p"},
        {"ResolveMatches",
         resolveMatches(dialect, device(), sequence, newMessageId(),
                        "urn:uuid:r"),
         "wsd:ResolveMatches/wsd:ResolveMatch", true, ns.anonymous,
         "urn:uuid:r"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.action);
      const Reply reply(c.xml, dialect);
      // Asserted first, since the XPath checks below mean nothing without a parsed tree.
      ASSERT_TRUE(reply.wellFormed());
      expectHeader(reply, dialect, c.action, c.to, c.relatesTo);
      const std::string base =
          std::string("/soap:Envelope/soap:Body/") + c.body;
      // Exactly one body element is expected; comparing text alone would not reveal a duplicate.
      EXPECT_EQ(reply.count(base), 1);
      EXPECT_EQ(reply.text(base + "/wsa:EndpointReference/wsa:Address"),
                device().endpoint);
      if (c.announces) {
        EXPECT_EQ(reply.text(base + "/wsd:MetadataVersion"), "7");
        EXPECT_EQ(reply.text(base + "/wsd:XAddrs"), device().xaddrs);
        EXPECT_EQ(reply.text(base + "/wsd:Scopes"), "urn:room:5");
        // The names are compared with their prefixes as text; that they resolve to the right
        // namespaces is left to other checks.
        EXPECT_EQ(reply.text(base + "/wsd:Types"),
                  "wsdp:Device wprt:PrintDeviceType");
      }
      // What the responder writes, it reads back as the same message.
      const auto again = decode(c.xml, kMaxDatagramBytes);
      // Decoding uses the datagram limit, so this also requires every envelope here to fit into
      // one discovery datagram.
      ASSERT_TRUE(again);
      EXPECT_EQ(again->dialect, dialect);
      EXPECT_EQ(again->endpoint, device().endpoint);
    }
  }
}

TEST(WsdMessagesTest, TheGetResponseHoldsModelDeviceAndHostedPrintService) {
  // The friendly name holds characters that need escaping, to follow them through writing and
  // parsing. No model URL is given, which the ModelUrl check further down relies on.
  const DeviceDescription d =
      describe({{"friendlyName", "Hall <2> & \"more\""},
                {"manufacturer", "Maker"},
                {"model", "M1"},
                {"serialNumber", "S9"},
                {"unserved", "x"}},
               "sys-name", "http://127.0.0.1:5357/wsd/print");
  for (Dialect dialect : kBoth) {
    const std::string devprof = namespacesOf(dialect).devprof;
    // The host's endpoint is passed in separately, while the print service's address comes from
    // describe() by way of the metadata.
    const Reply reply(getResponse(dialect, d.metadata, device().endpoint,
                                  newMessageId(), "urn:uuid:g"),
                      dialect);
    ASSERT_TRUE(reply.wellFormed());
    EXPECT_EQ(reply.text("/soap:Envelope/soap:Header/wsa:Action"),
              kTransferGetResponse);
    EXPECT_EQ(reply.text("/soap:Envelope/soap:Header/wsa:RelatesTo"),
              "urn:uuid:g");
    const std::string section =
        "/soap:Envelope/soap:Body/wsx:Metadata/wsx:MetadataSection";
    // Sections are told apart by their Dialect attribute, built from the device profile namespace,
    // so a wrong URI there makes the text come back different. The parser undoes the escaping,
    // hence the plain characters expected.
    EXPECT_EQ(reply.text(section + "[@Dialect='" + devprof +
                         "/ThisDevice']/wsdp:ThisDevice/wsdp:FriendlyName"),
              "Hall <2> & \"more\"");
    EXPECT_EQ(reply.text(section + "[@Dialect='" + devprof +
                         "/ThisDevice']/wsdp:ThisDevice/wsdp:SerialNumber"),
              "S9");
    EXPECT_EQ(reply.text(section + "[@Dialect='" + devprof +
                         "/ThisModel']/wsdp:ThisModel/wsdp:Manufacturer"),
              "Maker");
    // The settings key is "model", but its value is written as ModelName.
    EXPECT_EQ(reply.text(section + "[@Dialect='" + devprof +
                         "/ThisModel']/wsdp:ThisModel/wsdp:ModelName"),
              "M1");
    // Where a desktop places the device.
    EXPECT_EQ(reply.text(section + "[@Dialect='" + devprof +
                         "/ThisModel']/wsdp:ThisModel/pnpx:DeviceCategory"),
              "Printers");
    // Both the section's Dialect and the relationship's Type must carry this dialect's namespace,
    // or none of the paths below finds anything.
    const std::string relation = section + "[@Dialect='" + devprof +
                                 "/Relationship']/wsdp:Relationship[@Type='" +
                                 devprof + "/host']";
    // The host is the device itself, so its address is the logical endpoint; the hosted service
    // below has the HTTP address instead.
    EXPECT_EQ(
        reply.text(relation + "/wsdp:Host/wsa:EndpointReference/wsa:Address"),
        device().endpoint);
    EXPECT_EQ(reply.text(relation + "/wsdp:Hosted/wsdp:Types"),
              "wprt:PrinterServiceType");
    EXPECT_EQ(
        reply.text(relation + "/wsdp:Hosted/wsa:EndpointReference/wsa:Address"),
        "http://127.0.0.1:5357/wsd/print");
    // Searched through the whole document, so the element may not turn up in another section
    // either.
    EXPECT_EQ(reply.count("//wsdp:ModelUrl"), 0);  // empty fields left out
    // The service has its ServiceId; the host one only in 2006/02, whose
    // schema has it there (DPWS 1.1's has none).
    EXPECT_EQ(reply.text(relation + "/wsdp:Hosted/wsdp:ServiceId"),
              d.metadata.printServiceId);
    EXPECT_EQ(reply.count(relation + "/wsdp:Host/wsdp:ServiceId"),
              dialect == Dialect::kApril2005 ? 1 : 0);
  }
}

TEST(WsdMetadataTest, TheFriendlyNameIsTheKeyThenSysNameThenTheDefault) {
  EXPECT_EQ(
      describe({{"friendlyName", "Key"}}, "Sys", "").metadata.friendlyName,
      "Key");
  // An empty key counts as a missing one, so the name falls through to the system name.
  EXPECT_EQ(describe({{"friendlyName", ""}}, "Sys", "").metadata.friendlyName,
            "Sys");
  // With neither a key nor a system name, the built-in default remains, so the name is not left
  // empty.
  EXPECT_EQ(describe({}, "", "").metadata.friendlyName, kDefaultName);
  // The digest must be equal for equal input and differ when the model, the system name or the
  // scopes change. A key that is not served, like "unserved", must leave it alone, so an unrelated
  // setting does not look like a change of the device.
  const DeviceDescription a = describe({{"model", "A"}}, "Sys", "");
  EXPECT_EQ(describe({{"model", "A"}}, "Sys", "").digest, a.digest);
  EXPECT_NE(describe({{"model", "B"}}, "Sys", "").digest, a.digest);
  EXPECT_NE(describe({{"model", "A"}}, "Sys2", "").digest, a.digest);
  EXPECT_NE(describe({{"model", "A"}, {"scopes", "urn:a"}}, "Sys", "").digest,
            a.digest);
  EXPECT_EQ(describe({{"model", "A"}, {"unserved", "x"}}, "Sys", "").digest,
            a.digest);
  // Scopes are split on runs of blanks, as decode() splits those of a probe, with no empty
  // entries.
  EXPECT_EQ(describe({{"scopes", " urn:a  urn:b "}}, "", "").scopes,
            (std::vector<std::string>{"urn:a", "urn:b"}));
}

TEST(WsdMessagesTest, EscapingKeepsValuesFromAddingMarkup) {
  EXPECT_EQ(escapeXml("a<b>&\"'"), "a&lt;b&gt;&amp;&quot;&apos;");
  // XML 1.0 does not allow the character 0x01 even when escaped, so it becomes "?"; a tab is
  // allowed and stays.
  EXPECT_EQ(escapeXml(std::string("x\x01y\tz", 5)), "x?y\tz");
  EXPECT_EQ(escapeXml("caf\xC3\xA9"), "caf\xC3\xA9");  // UTF-8 kept
  EXPECT_EQ(escapeXml("\xC3"), "?");                   // cut short
  EXPECT_EQ(escapeXml("\xC0\xAF"), "??");              // overlong
  EXPECT_EQ(escapeXml("\xED\xA0\x80"), "???");         // a surrogate
  // A valid four-byte sequence, beyond the basic plane, passes through unchanged.
  EXPECT_EQ(escapeXml("\xF0\x9F\x96\xA8"), "\xF0\x9F\x96\xA8");
  // A name full of markup still makes a well-formed reply with that name.
  DeviceMetadata m;
  // Unescaped, the closing tag would end the element early and the open <x> would break the
  // document. The final 0x02 is expected back as "?".
  m.friendlyName = "</wsdp:FriendlyName><x>\x02";
  const Reply reply(
      getResponse(Dialect::kV11, m, "urn:uuid:e", "urn:uuid:m", ""),
      Dialect::kV11);
  ASSERT_TRUE(reply.wellFormed());
  EXPECT_EQ(reply.text("//wsdp:FriendlyName"), "</wsdp:FriendlyName><x>?");
}

TEST(WsdMessagesTest, UuidsAreVersion4AndDistinct) {
  const std::string a = newUuid();
  const std::string b = newUuid();
  EXPECT_NE(a, b);
  // Eight, four, four, four and twelve hex digits plus four hyphens make 36. Asserted before the
  // indexing below.
  ASSERT_EQ(a.size(), 36u);
  // Index 14 follows 8 digits, a hyphen, 4 digits and a hyphen, so it starts the third group,
  // where the version digit stands.
  EXPECT_EQ(a[14], '4');
  // Index 19 starts the fourth group, whose top two bits are the variant 10; that leaves 8, 9, a
  // or b, and lower case is required here.
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  EXPECT_EQ(newMessageId().substr(0, 9), "urn:uuid:");
}

}  // namespace
}  // namespace varn::sorvhost::wsd
