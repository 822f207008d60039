// The fast paths against the ways they replace: decode()'s streaming read
// against the tree walk (tree_decode.h) over tricky envelopes, the seed
// corpus and bounded mutations of both; and the reply templates against
// the writers, byte for byte, over values that need escaping.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "services/wsd/wsd_messages.h"
#include "services/wsd/wsd_soap.h"
#include "tree_decode.h"
#include "wsd_envelope.h"

namespace varn::sorvhost::wsd {
namespace {

using test::envelope;
using test::treeDecode;

// The loops over this table run each of their cases once per dialect, so a case added inside such
// a loop is checked in both.
const Dialect kBoth[] = {Dialect::kApril2005, Dialect::kV11};

// Flattens a decoding result to one line of text, which is what the two decoders are compared by.
// A field of Message not written here is not compared. A refusal becomes its reason, so both
// decoders must refuse in the same words, not merely both refuse.
std::string describe(const std::optional<Message>& m, const std::string& why) {
  if (!m) return "refused: " + why;
  std::ostringstream out;
  out << "dialect " << static_cast<int>(m->dialect) << " action "
      << static_cast<int>(m->action) << " uri [" << m->actionUri << "] id ["
      << m->messageId << "] to [" << m->to << "] relatesTo [" << m->relatesTo
      << "] types " << m->hasTypes << " [";
  // The flags are written beside the lists because a list that is present but empty must read
  // differently from one that is absent: "types 1 []" against "types 0 []".
  for (const QName& q : m->types) out << "{" << q.ns << "}" << q.local << " ";
  out << "] scopes " << m->hasScopes << " [";
  for (const std::string& s : m->scopes) out << s << " ";
  out << "] matchBy [" << m->matchBy << "] endpoint [" << m->endpoint
      << "] xaddrs [" << m->xaddrs << "] version [" << m->metadataVersion
      << "] requested [";
  for (const QName& q : m->requestedElements) {
    out << "{" << q.ns << "}" << q.local << " ";
  }
  out << "]";
  return out.str();
}

// decode() and the tree walk agree on `bytes`; the description of the two
// when they do not.
::testing::AssertionResult agree(const std::string& bytes,
                                 std::size_t limit = kMaxRequestBytes) {
  std::string whyStream;
  std::string whyTree;
  // describe() takes the reason by reference, so it reads the text decode() has just stored,
  // whichever argument is evaluated first. Passing it by value could copy the string while it is
  // still empty.
  const std::string stream =
      describe(decode(bytes, limit, &whyStream), whyStream);
  const std::string tree =
      describe(treeDecode(bytes, limit, &whyTree), whyTree);
  if (stream == tree) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "\n  stream: " << stream << "\n  tree:   " << tree;
}

// An envelope of `dialect` with `header` and `body` as given inside.
std::string raw(Dialect dialect, const std::string& header,
                const std::string& body, const std::string& extra = "") {
  // Nothing is escaped or checked, so callers can pass markup that is not well formed. `extra`
  // lands directly after the quote that closes the last namespace declaration and has to begin
  // with its own space. The prefix wprt is not bound here, so a body that uses it must bind it
  // itself.
  const Namespaces& ns = namespacesOf(dialect);
  return std::string("<soap:Envelope xmlns:soap=\"") + kSoapNamespace +
         "\" xmlns:wsa=\"" + ns.addressing + "\" xmlns:wsd=\"" + ns.discovery +
         "\" xmlns:wsdp=\"" + ns.devprof + "\"" + extra + "><soap:Header>" +
         header + "</soap:Header><soap:Body>" + body +
         "</soap:Body></soap:Envelope>";
}

// The result uses the prefix wsa without declaring it and so has to be placed inside an element
// that does, as raw() arranges.
std::string action(Dialect dialect, const std::string& tail) {
  return "<wsa:Action>" + std::string(namespacesOf(dialect).discovery) + "/" +
         tail + "</wsa:Action>";
}

// The cases carry no expected result: agree() takes the tree walk's answer as the expected one. A
// new case therefore needs only its bytes, whether it is to be decoded or refused.
std::vector<std::string> trickyCases() {
  std::vector<std::string> cases;
  const std::string other = namespacesOf(Dialect::kV11).addressing;
  for (Dialect d : kBoth) {
    const Namespaces& ns = namespacesOf(d);
    const std::string probe = action(d, "Probe");
    const std::string id = "<wsa:MessageID>urn:uuid:1</wsa:MessageID>";
    // The padding around the address and after the second URL is deliberate: a decoder that trims
    // where the other does not gives a different description.
    const std::string endpoint =
        "<wsa:EndpointReference><wsa:Address> urn:uuid:dev </wsa:Address>"
        "</wsa:EndpointReference><wsd:XAddrs> http://a/ http://b/ "
        "</wsd:XAddrs><wsd:MetadataVersion>7</wsd:MetadataVersion>";
    // The attribute value reads a&b&c" once its references are resolved. In the scopes text the
    // escape is a tab followed by "urn:b", so the two scopes are parted by a tab and followed by a
    // line end, not by plain spaces.
    cases.push_back(envelope(d, "Probe", "urn:uuid:p",
                             "<wsd:Probe><wsd:Types>wsdp:Device</wsd:Types>"
                             "<wsd:Scopes MatchBy=\"a&amp;b&#38;c&quot;\"> "
                             "urn:a\turn:b\r\n</wsd:Scopes></wsd:Probe>"));
    cases.push_back(envelope(d, "Probe", "urn:uuid:e", "<wsd:Probe/>"));
    cases.push_back(envelope(d, "Resolve", "urn:uuid:r",
                             "<wsd:Resolve>" + endpoint + "</wsd:Resolve>"));
    cases.push_back(envelope(d, "Hello", "urn:uuid:h",
                             "<wsd:Hello>" + endpoint + "</wsd:Hello>"));
    cases.push_back(envelope(d, "Bye", "urn:uuid:b",
                             "<wsd:Bye>" + endpoint + "</wsd:Bye>"));
    // A description has room for one endpoint, so with two matches it shows which one was read.
    // The second match has only an address, and mixing the two would show as "second" beside the
    // first one's URLs.
    cases.push_back(envelope(d, "ProbeMatches", "urn:uuid:m",
                             "<wsd:ProbeMatches><wsd:ProbeMatch>" + endpoint +
                                 "</wsd:ProbeMatch><wsd:ProbeMatch><wsa:"
                                 "EndpointReference><wsa:Address>second</"
                                 "wsa:Address></wsa:EndpointReference></"
                                 "wsd:ProbeMatch></wsd:ProbeMatches>"));
    cases.push_back(
        envelope(d, "ResolveMatches", "urn:uuid:n", "<wsd:ResolveMatches/>"));
    cases.push_back(
        envelope(d, kTransferGet, "urn:uuid:g", "", "urn:uuid:dev"));
    cases.push_back(envelope(d, "Other", "urn:uuid:o", "<wsd:Other/>"));
    // The print service's requests: the requested names resolved where they
    // stand, the first request and list only, and every refusal.
    for (const char* request :
         {"<wprt:GetPrinterElementsRequest><wprt:RequestedElements>"
          "<wprt:Name> wprt:PrinterStatus </wprt:Name><wprt:Name "
          "xmlns:q=\"urn:q\">q:X</wprt:Name><wprt:Other>wprt:Skipped"
          "</wprt:Other><wprt:Name>xml:lang</wprt:Name>"
          "</wprt:RequestedElements><wprt:RequestedElements><wprt:Name>"
          "wprt:Second</wprt:Name></wprt:RequestedElements>"
          "</wprt:GetPrinterElementsRequest><wprt:GetPrinterElementsRequest>"
          "<wprt:RequestedElements><wprt:Name>wprt:Third</wprt:Name>"
          "</wprt:RequestedElements></wprt:GetPrinterElementsRequest>",
          "<wprt:GetPrinterElementsRequest xmlns=\"urn:default\">"
          "<wprt:RequestedElements><wprt:Name>Local</wprt:Name><wprt:Name>"
          "wprt:A<x>inner</x>B</wprt:Name></wprt:RequestedElements>"
          "</wprt:GetPrinterElementsRequest>",
          "<wprt:GetPrinterElementsRequest/>",
          "<wprt:GetPrinterElementsRequest><wprt:RequestedElements>"
          "<wprt:Name>Local</wprt:Name></wprt:RequestedElements>"
          "</wprt:GetPrinterElementsRequest>",
          "<wprt:GetPrinterElementsRequest><wprt:RequestedElements>"
          "<wprt:Name>nope:X</wprt:Name></wprt:RequestedElements>"
          "</wprt:GetPrinterElementsRequest>",
          "<wprt:GetPrinterElementsRequest><wprt:RequestedElements>"
          "<wprt:Name>wprt:A B</wprt:Name><wprt:Name>wprt:</wprt:Name>"
          "</wprt:RequestedElements></wprt:GetPrinterElementsRequest>",
          "<x><wprt:GetPrinterElementsRequest/></x>"}) {
      // These bodies go through envelope() because raw() does not bind wprt. Among them, q is
      // declared on the Name that uses it, xml is bound without a declaration, one name has a
      // child element in the middle of its text, and the last request sits one level too deep.
      cases.push_back(envelope(d, kGetPrinterElements, "urn:uuid:pe", request));
    }
    // As many names as are answered, and one more.
    for (std::size_t count :
         {kMaxRequestedElements, kMaxRequestedElements + 1}) {
      std::string names;
      for (std::size_t i = 0; i < count; ++i) {
        // Numbered names make a dropped, repeated or reordered one visible in the description.
        // Were the maximum 3, the passes would ask for E0 to E2 and then E0 to E3, the two sides
        // of the limit.
        names += "<wprt:Name>wprt:E" + std::to_string(i) + "</wprt:Name>";
      }
      cases.push_back(envelope(
          d, kGetPrinterElements, "urn:uuid:many",
          "<wprt:GetPrinterElementsRequest><wprt:RequestedElements>" + names +
              "</wprt:RequestedElements></wprt:GetPrinterElementsRequest>"));
    }
    // An action under the print namespace other than the one for printer elements, so that
    // matching the namespace alone does not pass for matching the action.
    cases.push_back(envelope(d, std::string(kPrintNamespace) + "/CancelJob",
                             "urn:uuid:cj", "<wprt:CancelJobRequest/>"));
    cases.push_back(envelope(d, kGetMetadata, "urn:uuid:gm", ""));
    cases.push_back(envelope(d, kSubscribe, "urn:uuid:su", ""));
    // Character data: CDATA, references, comments, instructions and child
    // elements between its pieces.
    cases.push_back(raw(d,
                        probe +
                            "<wsa:MessageID> <![CDATA[urn:a&<b]]>&amp;&#x41;"
                            "<!-- c --><?pi x?><x:y xmlns:x=\"urn:x\">not</"
                            "x:y>tail </wsa:MessageID><wsa:RelatesTo>r&lt;"
                            "</wsa:RelatesTo><wsa:To>t</wsa:To>",
                        "<wsd:Probe/>"));
    // The first of each: Header, MessageID, Probe, Types, Scopes.
    cases.push_back(
        raw(d, probe + id + "<wsa:MessageID>urn:uuid:2</wsa:MessageID>",
            "<wsd:Probe><wsd:Types>wsdp:Device</wsd:Types><wsd:"
            "Types>wsdp:Other</wsd:Types><wsd:Scopes>urn:1</"
            "wsd:Scopes><wsd:Scopes MatchBy=\"x\">urn:2</"
            "wsd:Scopes></wsd:Probe><wsd:Probe><wsd:Types>wsdp:"
            "Third</wsd:Types></wsd:Probe>"));
    // Written out by hand because raw() makes a single Header and Body. The first Header says Bye
    // with m1 and the second says Probe with m2, and the Body holds both elements in that order. A
    // reader that lets later values overwrite earlier ones would report a Probe with m2.
    cases.push_back(
        std::string("<soap:Envelope xmlns:soap=\"") + kSoapNamespace +
        "\" xmlns:wsa=\"" + ns.addressing + "\" xmlns:wsd=\"" + ns.discovery +
        "\"><soap:Header><wsa:MessageID>m1</wsa:MessageID>" + action(d, "Bye") +
        "</soap:Header><soap:Header>" + action(d, "Probe") +
        "<wsa:MessageID>m2</wsa:MessageID></soap:Header><soap:Body>"
        "<wsd:Bye/><wsd:Probe/></soap:Body><soap:Body/>"
        "</soap:Envelope>");
    // Type prefixes: declared on the Types element, shadowed, the default
    // namespace, an empty default, "xml", no prefix, no local name,
    // undeclared.
    for (const char* types :
         {"<wsd:Types xmlns:p=\"urn:inner\">p:A wsdp:Device</wsd:Types>",
          "<wsd:Types xmlns:wsdp=\"urn:shadow\">wsdp:Device</wsd:Types>",
          "<wsd:Types xmlns=\"urn:default\">A :B</wsd:Types>",
          "<wsd:Types xmlns=\"\">A</wsd:Types>", "<wsd:Types>A</wsd:Types>",
          "<wsd:Types>xml:lang</wsd:Types>", "<wsd:Types>wsdp:</wsd:Types>",
          "<wsd:Types>wsdp:Device nope:X wsdp:</wsd:Types>",
          "<wsd:Types>xmlns:x</wsd:Types>", "<wsd:Types>  </wsd:Types>",
          "<wsd:Types>wsdp:Device<wsd:Types>wsdp:Inner</wsd:Types> wsdp:B"
          "</wsd:Types>"}) {
      // Each list is tried twice, without and then with a default namespace inherited from Probe.
      // That matters to names with no prefix: "A" has urn:outer in scope only the second time, and
      // xmlns="" on Types takes it away again.
      cases.push_back(raw(d, probe + id,
                          std::string("<wsd:Probe>") + types + "</wsd:Probe>"));
      cases.push_back(raw(d, probe + id,
                          std::string("<wsd:Probe xmlns=\"urn:outer\">") +
                              types + "</wsd:Probe>"));
    }
    // MatchBy: of no namespace only.
    for (const char* scopes :
         {"<wsd:Scopes p:MatchBy=\"a\" xmlns:p=\"urn:p\">s</wsd:Scopes>",
          "<wsd:Scopes q:MatchBy=\"a\">s</wsd:Scopes>",
          "<wsd:Scopes MatchBy=\"\">s</wsd:Scopes>",
          "<wsd:Scopes MatchBy=\"&amp;#38;&#x26;&lt;\">s</wsd:Scopes>",
          "<wsd:Scopes MatchBy=\"a\tb\nc\"/>"}) {
      // The fourth value reads &#38;&< when its references are resolved once; resolving twice
      // would turn the leading &#38; into a bare ampersand. In the last, XML's attribute
      // normalization makes the literal tab and newline spaces, giving "a b c". The prefix q is
      // not declared at all.
      cases.push_back(raw(
          d, probe + id, std::string("<wsd:Probe>") + scopes + "</wsd:Probe>"));
    }
    // Elements out of place or of another namespace.
    cases.push_back(raw(d, probe + id, "<u:Probe/>"));
    // The right local name in the device profile namespace: comparing local names alone would
    // accept it.
    cases.push_back(raw(d, probe + id, "<wsdp:Probe/>"));
    // The right element one level too deep. A streaming reader has to keep track of depth to tell
    // it from a direct child of Body.
    cases.push_back(raw(d, probe + id, "<x><wsd:Probe/></x>"));
    cases.push_back(raw(d, probe + id + "<x>" + id + "</x>", "<wsd:Probe/>"));
    // Three candidates for the endpoint: one in the discovery namespace holding "a", an empty one
    // in the addressing namespace, then a filled one holding "b". Matching by local name alone
    // would pick up "a".
    cases.push_back(
        raw(d, action(d, "Resolve") + id,
            "<wsd:Resolve><wsd:EndpointReference><wsa:Address>a"
            "</wsa:Address></wsd:EndpointReference><wsa:Endpoint"
            "Reference/><wsa:EndpointReference><wsa:Address>b"
            "</wsa:Address></wsa:EndpointReference></wsd:Resolve>"));
    // A ProbeMatch stands where a ResolveMatch belongs, ahead of the real one. If its content were
    // read, the address x would turn up beside metadata version 2.
    cases.push_back(raw(d, action(d, "ResolveMatches") + id,
                        "<wsd:ResolveMatches><wsd:ProbeMatch><wsd:XAddrs>x"
                        "</wsd:XAddrs></wsd:ProbeMatch><wsd:ResolveMatch>"
                        "<wsd:MetadataVersion>2</wsd:MetadataVersion>"
                        "</wsd:ResolveMatch></wsd:ResolveMatches>"));
    // Refusals of every kind.
    cases.push_back(raw(d, probe + id, "<wsd:Resolve/>"));
    cases.push_back(raw(d, probe, "<wsd:Probe/>"));
    // The action is present but only a space, which trimming reduces to nothing.
    cases.push_back(raw(d, "<wsa:Action> </wsa:Action>" + id, ""));
    cases.push_back(raw(d, probe + id, "<wsd:Probe>&undeclared;</wsd:Probe>"));
    // Probe is left open, so the mistake shows only at the closing Body tag. By then a streaming
    // reader has already taken in the header and the start of Probe, and it must still refuse the
    // whole message.
    cases.push_back(raw(d, probe + id, "<wsd:Probe>", ""));
    // Rebinds wsa on the Action element to the 1.1 addressing namespace. In the April 2005 pass
    // this mixes the addressing of one dialect with the discovery namespace of the other; in the
    // 1.1 pass the binding is the same as before and changes nothing.
    cases.push_back(raw(d,
                        "<wsa:Action xmlns:wsa=\"" + other + "\">" +
                            ns.discovery + "/Probe</wsa:Action>" + id,
                        "<wsd:Probe/>"));
  }
  cases.push_back("<x/>");
  // An Envelope with an empty Header and no Body at all.
  cases.push_back("<soap:Envelope xmlns:soap=\"" + std::string(kSoapNamespace) +
                  "\"><soap:Header/></soap:Envelope>");
  cases.push_back("<?xml version=\"1.0\"?><a><b></a>");
  // The three leading bytes are the UTF-8 byte order mark, which an XML parser accepts ahead of
  // the root element.
  cases.push_back(std::string("\xEF\xBB\xBF") + envelope(Dialect::kV11, "Probe",
                                                         "urn:uuid:bom",
                                                         "<wsd:Probe/>"));
  // A document type declaration the byte search does not see (UTF-16).
  {
    // An XML declaration may stand only at the very start of a document, so substr(38) cuts the
    // envelope's first 38 characters, the length of <?xml version="1.0" encoding="UTF-8"?>. A
    // change to how envelope() begins has to be matched here.
    const std::string narrow =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE x [<!ENTITY a "
        "\"b\">]>" +
        envelope(Dialect::kApril2005, "Probe", "urn:uuid:&a;", "<wsd:Probe/>")
            .substr(38);
    // FF FE marks little-endian UTF-16. Each character is followed by a zero byte, so '<' becomes
    // 3C 00, which is right only while the narrow text is plain ASCII. The zero is appended as a
    // char because an appended "\0" literal would add nothing.
    std::string wide = "\xFF\xFE";
    for (char c : narrow) {
      wide += c;
      wide += '\0';
    }
    cases.push_back(wide);
  }
  return cases;
}

std::vector<std::string> seeds() {
  std::vector<std::string> out;
  // The order in which a directory is listed is unspecified, so callers cannot rely on a seed's
  // index. The iterator throws when the directory does not exist.
  for (const auto& entry :
       std::filesystem::directory_iterator(WSD_SOAP_SEEDS)) {
    // Binary mode keeps line ends and odd bytes as they are stored, which matters for input meant
    // to be read byte by byte.
    std::ifstream in(entry.path(), std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
  }
  return out;
}

TEST(WsdStreamTest, DecodesTrickyEnvelopesAsTheTreeWalkDoes) {
  const std::vector<std::string> cases = trickyCases();
  int decoded = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // EXPECT rather than ASSERT, so one disagreement does not hide those after it.
    EXPECT_TRUE(agree(cases[i])) << "case " << i << ": " << cases[i];
    decoded += decode(cases[i], kMaxRequestBytes) ? 1 : 0;
  }
  // The table holds both kinds.
  EXPECT_GT(decoded, 20);
  // Agreement alone would also hold if both decoders refused everything or accepted everything.
  // The bounds demand more than 20 decoded cases and more than 10 refused ones.
  EXPECT_LT(decoded, static_cast<int>(cases.size()) - 10);
  // The limit is the tree's too.
  const std::string probe = cases.front();
  // A limit of exactly the message's length and then one byte less, so that a reader comparing
  // with "less than" where the other allows equality is caught.
  EXPECT_TRUE(agree(probe, probe.size()));
  EXPECT_TRUE(agree(probe, probe.size() - 1));
}

TEST(WsdStreamTest, DecodesTheSeedsAndTheirMutationsAsTheTreeWalkDoes) {
  std::vector<std::string> inputs = seeds();
  // Stops here when the corpus is too small, since the loops below would pass quietly over
  // whatever few inputs were left.
  ASSERT_GE(inputs.size(), 10u);
  for (const std::string& c : trickyCases()) inputs.push_back(c);
  // The fixed seed, with remainders instead of a library distribution, gives the same draws on
  // every platform. Which seed file receives which draws still depends on the order of the
  // listing.
  std::mt19937 random(2026);
  // Characters that open, close or split markup, an ordinary letter, a zero byte, and a UTF-8 lead
  // byte that is malformed unless a continuation byte follows it. The array has no terminator, so
  // sizeof is exactly the number of choices.
  const char bytes[] = {'<', '>', '&', '"', ':', ' ', '/', 'x', '\0', '\xC3'};
  int checked = 0;
  for (const std::string& input : inputs) {
    // Prefixes at every 13th byte, beginning with the empty document: a 100-byte input is cut at
    // 0, 13 and so on up to 91.
    for (std::size_t cut = 0; cut < input.size(); cut += 13) {
      EXPECT_TRUE(agree(input.substr(0, cut))) << "cut at " << cut;
      ++checked;
    }
    // Each round changes one byte of a fresh copy, so changes do not pile up. The check for
    // emptiness keeps the remainder below from dividing by zero.
    for (int n = 0; n < 60 && !input.empty(); ++n) {
      std::string mutated = input;
      const std::size_t at = random() % mutated.size();
      mutated[at] = bytes[random() % sizeof bytes];
      EXPECT_TRUE(agree(mutated)) << "byte " << at << " of " << input;
      ++checked;
    }
  }
  EXPECT_GT(checked, 1000);
}

// The same message again with another MessageID in the same place, as
// clients send their Probes and Gets: decode() may answer from the first,
// and must answer what the tree walk reads either way.
TEST(WsdStreamTest, AMessageAgainWithAnotherMessageIdDecodesAsTheTreeWalkDoes) {
  // @ID@ marks the places where the loop below puts each id. The texts are complete messages
  // otherwise, so two messages from one base differ only at those marks.
  std::vector<std::string> bases;
  for (Dialect d : kBoth) {
    bases.push_back(envelope(d, "Probe", "@ID@",
                             "<wsd:Probe><wsd:Types>wsdp:Device</wsd:Types>"
                             "</wsd:Probe>"));
    bases.push_back(envelope(d, kTransferGet, "@ID@", "", "urn:uuid:dev"));
    const std::string probe = action(d, "Probe");
    // The id written otherwise: split, referenced, in CDATA, padded, with
    // a child, and twice (the second one also as RelatesTo or elsewhere).
    for (const char* id :
         {"<wsa:MessageID>@ID@<!-- c --></wsa:MessageID>",
          "<wsa:MessageID><!-- c -->@ID@</wsa:MessageID>",
          "<wsa:MessageID>@ID@<x/>tail</wsa:MessageID>",
          "<wsa:MessageID>&#x75;@ID@</wsa:MessageID>",
          "<wsa:MessageID><![CDATA[@ID@]]></wsa:MessageID>",
          "<wsa:MessageID> @ID@ </wsa:MessageID>",
          "<wsa:MessageID>@ID@</wsa:MessageID><wsa:RelatesTo>@ID@"
          "</wsa:RelatesTo>",
          "<wsa:MessageID>@ID@</wsa:MessageID><wsa:MessageID>@ID@"
          "</wsa:MessageID>",
          "<wsa:MessageID>@ID@</wsa:MessageID><wsa:To>@ID@</wsa:To>",
          // What the id's characters are found again as, elsewhere first,
          // or made of a reference or of two pieces.
          "<wsa:To>@ID@</wsa:To><wsa:MessageID>@ID@</wsa:MessageID>",
          "<wsa:To>@ID@</wsa:To><wsa:MessageID>x</wsa:MessageID>",
          "<wsa:MessageID>&#x78;</wsa:MessageID><wsa:To>@ID@</wsa:To>",
          "<wsa:MessageID><![CDATA[x]]></wsa:MessageID><wsa:To>@ID@</wsa:To>",
          "<wsa:MessageID>a<!---->x</wsa:MessageID><wsa:To>a@ID@</wsa:To>"}) {
      // Take the base with To set to @ID@ and MessageID fixed at x. After "x", the id "y" changes
      // To and leaves MessageID alone. A shortcut that looked for the earlier id's characters
      // would find them in To first, and wrongly answer with MessageID y and the old To.
      bases.push_back(raw(d, probe + id, "<wsd:Probe/>"));
    }
  }
  // The order matters, because each message may be answered from an earlier one. "x" to "y" keeps
  // the length, others change it, and "x" and "urn:uuid:1" come back later. Some break the message
  // only in certain places: "a&b" is fine inside CDATA and malformed outside it, while "a]]>b"
  // ends a CDATA section early.
  const std::string ids[] = {"x",
                             "y",
                             "urn:uuid:1",
                             "urn:uuid:00000000-0000-4000-8000-000000000002",
                             "x",
                             "",
                             " ",
                             "a b",
                             "a<b",
                             "a&amp;b",
                             "a&b",
                             "a]]>b",
                             "caf\xC3\xA9",
                             "\xC3",
                             std::string(200, 'z'),
                             "urn:uuid:1"};
  int decoded = 0;
  // The ids form the inner loop so that messages of one base follow each other directly, which is
  // the case a decoder remembering the last message would take its shortcut on.
  for (const std::string& base : bases) {
    for (const std::string& id : ids) {
      std::string bytes = base;
      // The search resumes behind the inserted id, so inserted text is never searched again, and
      // an empty id simply continues at the same place.
      for (auto at = bytes.find("@ID@"); at != std::string::npos;
           at = bytes.find("@ID@", at + id.size())) {
        bytes.replace(at, 4, id);
      }
      EXPECT_TRUE(agree(bytes)) << bytes;
      // This decodes the same bytes a second time, so an exact repeat is exercised as well as a
      // changed id.
      decoded += decode(bytes, kMaxRequestBytes) ? 1 : 0;
    }
  }
  // 32 bases with 16 ids each make 512 messages. The bound makes sure that a fair share of them
  // decode, as agreement on refusals alone would say nothing about reused answers.
  EXPECT_GT(decoded, 100);
}

TEST(WsdStreamTest, TemplatesWriteWhatTheWritersWrite) {
  struct Values {
    Announcement device;
    DeviceMetadata metadata;
  };
  std::vector<Values> table;
  {
    // Values with nothing to escape, and with several metadata fields left unset, so the replies
    // are also compared for absent values.
    Values plain;
    plain.device = {"urn:uuid:00000000-0000-4000-8000-000000000001",
                    {},
                    "http://127.0.0.1:5357/wsd/x",
                    1};
    plain.metadata.friendlyName = "Hall printer";
    plain.metadata.manufacturer = "sorv";
    plain.metadata.modelName = "sorv-host";
    plain.metadata.printServiceAddress = "http://127.0.0.1:5357/wsd/print";
    plain.metadata.printServiceId = "urn:sorv-host:wsd:print-service";
    table.push_back(plain);
    Values marked = plain;
    // Markup characters in every text, and the largest 64-bit unsigned number as the version,
    // which needs all twenty digits.
    marked.device = {"urn:uuid:<&>",
                     {"urn:a&b", "urn:\"c\""},
                     "http://[fe80::1]:5357/wsd/'x'",
                     18446744073709551615ull};
    // The literal is split because a hex escape takes every hex digit that follows: joined,
    // "\x01caf" would be one escape and not a control character before "caf". The text ends in a
    // lone lead byte after a complete two-byte character.
    marked.metadata.friendlyName =
        "</wsdp:FriendlyName>\r\x01"
        "caf\xC3\xA9\xC3";
    marked.metadata.firmwareVersion = "1 & 2";
    marked.metadata.serialNumber = "<S9>";
    marked.metadata.manufacturerUrl = "http://m/?a=1&b='2'";
    // A valid four-byte UTF-8 character, against the next value, which encodes a surrogate and is
    // not valid UTF-8. Templates and writers have to treat both alike.
    marked.metadata.modelNumber = "\xF0\x9F\x96\xA8";
    marked.metadata.modelUrl = "\xED\xA0\x80";
    marked.metadata.presentationUrl = "\t\n";
    marked.metadata.printServiceAddress = "http://x/\"print\"";
    marked.metadata.printServiceId = "urn:&id;";
    table.push_back(marked);
  }
  const std::pair<std::string, std::string> ids[] = {
      {"urn:uuid:m", "urn:uuid:r"},
      {"urn:uuid:<m&>", ""},
      {"\xC3 ']]>", "urn:\r\"r\""}};
  // The buffer starts out filled and is shared by all the writes below, so a write() that appended
  // instead of replacing would fail at the first comparison.
  std::string out = "left over from before";
  for (const Values& v : table) {
    for (Dialect d : kBoth) {
      // The templates are built once, before any id is known, and then written with each pair in
      // turn. Anything left in them from an earlier reply would show in the next one.
      const ReplyTemplate probe = ReplyTemplate::probeMatches(d, v.device);
      const ReplyTemplate resolve = ReplyTemplate::resolveMatches(d, v.device);
      const ReplyTemplate get =
          ReplyTemplate::getResponse(d, v.metadata, v.device.endpoint);
      for (const auto& [id, relatesTo] : ids) {
        const Sequence sequence{1766700000, 42};
        probe.write(out, id, relatesTo, sequence);
        EXPECT_EQ(out, probeMatches(d, v.device, sequence, id, relatesTo));
        resolve.write(out, id, relatesTo, sequence);
        EXPECT_EQ(out, resolveMatches(d, v.device, sequence, id, relatesTo));
        // write() is handed a sequence here too, but getResponse() takes none, so the comparison
        // also shows that a Get reply is the same without it.
        get.write(out, id, relatesTo, sequence);
        EXPECT_EQ(out,
                  getResponse(d, v.metadata, v.device.endpoint, id, relatesTo));
      }
    }
  }
}

}  // namespace
}  // namespace varn::sorvhost::wsd
