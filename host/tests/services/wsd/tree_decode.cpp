// The reference decoding the tests hold decode() to: the same envelope read
// into libxml2's tree and walked, the way the responder first read it.
#include "tree_decode.h"

#include <libxml/tree.h>

#include "services/wsd/wsd_xml.h"

namespace varn::sorvhost::wsd::test {

namespace {

// Fills a Message by walking a parsed libxml2 tree, as a second opinion on the same bytes.
// treeDecode checks the envelope, takes the dialect from the namespace of the Action header, reads
// the header fields and passes the body to readBody, which chooses the action from its URI and
// reads what that action carries. The dialect has to be settled first, because the later
// addressing and discovery lookups take their namespaces from it. A failure at any step gives a
// reason and no Message, even if some fields were already filled.
const char* text(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

bool is(const xmlNode* node, const char* ns, const char* local) {
  return ns && isElement(node, ns, local);
}

// Like is(), this treats a null namespace as no match and does not pass it on to the lookup.
const xmlNode* child(const xmlNode* parent, const char* ns, const char* local) {
  return ns ? childElement(parent, ns, local) : nullptr;
}

std::string content(const xmlNode* node) { return elementText(node); }

// Splits at the four XML whitespace characters; runs of them and blanks at the ends give no empty
// words. For " a  b" the words start at 1 and 4, and the second ends at size() because no blank
// follows. An empty list gives an empty vector.
std::vector<std::string> words(const std::string& list) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < list.size()) {
    const auto start = list.find_first_not_of(" \t\r\n", i);
    if (start == std::string::npos) break;
    auto end = list.find_first_of(" \t\r\n", start);
    if (end == std::string::npos) end = list.size();
    out.push_back(list.substr(start, end - start));
    i = end;
  }
  return out;
}

// Returns false so that bool readers can write `return fail(...)`; treeDecode ignores the result
// and returns nullopt itself. `why` may be null.
bool fail(std::string* why, const char* reason) {
  if (why) *why = reason;
  return false;
}

// The QNames of a Types element, each prefix resolved in its scope.
bool readTypes(xmlDoc* doc, const xmlNode* node, std::vector<QName>& out,
               std::string* why) {
  for (const std::string& word : words(content(node))) {
    // "wprt:PrintDeviceType" splits into wprt and PrintDeviceType. A word without a colon keeps an
    // empty prefix, and "wprt:" is refused for its empty local name.
    const auto colon = word.find(':');
    const std::string prefix =
        colon == std::string::npos ? std::string() : word.substr(0, colon);
    const std::string local =
        colon == std::string::npos ? word : word.substr(colon + 1);
    if (local.empty()) return fail(why, "a type without a local name");
    // xmlSearchNs climbs from this node through its ancestors, so a prefix declared on the Types
    // element itself counts too. A null prefix asks for the default namespace; if none is in
    // scope, an unprefixed type is refused.
    xmlNs* ns = xmlSearchNs(
        doc, const_cast<xmlNode*>(node),
        prefix.empty() ? nullptr
                       : reinterpret_cast<const xmlChar*>(prefix.c_str()));
    if (!ns || !ns->href) return fail(why, "a type of an undeclared prefix");
    out.push_back({text(ns->href), local});
  }
  return true;
}

// April 2005 is tried first, so a header with both forms of the element is read as that dialect.
// When neither is there, `dialect` is left as it was.
bool dialectOfAddressing(const xmlNode* header, Dialect& dialect,
                         const char* local) {
  if (child(header, namespacesOf(Dialect::kApril2005).addressing, local)) {
    dialect = Dialect::kApril2005;
    return true;
  }
  if (child(header, namespacesOf(Dialect::kV11).addressing, local)) {
    dialect = Dialect::kV11;
    return true;
  }
  return false;
}

// `tail` is what follows the discovery namespace and its slash in the action URI; `body` is the
// local name of the element that the Body must then hold.
struct ActionName {
  const char* tail;
  Action action;
  const char* body;
};

const ActionName kActions[] = {
    {"Probe", Action::kProbe, "Probe"},
    {"Resolve", Action::kResolve, "Resolve"},
    {"Hello", Action::kHello, "Hello"},
    {"Bye", Action::kBye, "Bye"},
    {"ProbeMatches", Action::kProbeMatches, "ProbeMatches"},
    {"ResolveMatches", Action::kResolveMatches, "ResolveMatches"}};

// The endpoint address, XAddrs and MetadataVersion under `parent`.
void readEndpoint(const xmlNode* parent, const Namespaces& ns, Message& m) {
  // A missing EndpointReference is no failure here: the null result goes straight into the next
  // lookup and then into content().
  const xmlNode* epr = child(parent, ns.addressing, "EndpointReference");
  m.endpoint = content(child(epr, ns.addressing, "Address"));
  m.xaddrs = content(child(parent, ns.discovery, "XAddrs"));
  m.metadataVersion = content(child(parent, ns.discovery, "MetadataVersion"));
}

// The names under GetPrinterElementsRequest/RequestedElements, each
// resolved where it stands.
bool readRequested(xmlDoc* doc, const xmlNode* body, Message& m,
                   std::string* why) {
  const xmlNode* request =
      child(body, kPrintNamespace, "GetPrinterElementsRequest");
  if (!request) return fail(why, "the body lacks GetPrinterElementsRequest");
  const xmlNode* requested =
      child(request, kPrintNamespace, "RequestedElements");
  // A request without RequestedElements is accepted with an empty list.
  for (const xmlNode* n = requested ? requested->children : nullptr; n;
       n = n->next) {
    // The children include whitespace text nodes and perhaps foreign elements; these are skipped
    // and do not count towards the limit.
    if (!is(n, kPrintNamespace, "Name")) continue;
    // Tested before the name is added, so exactly kMaxRequestedElements names pass and one more
    // refuses the whole request.
    if (m.requestedElements.size() == kMaxRequestedElements) {
      return fail(why, "more requested elements than the printer answers");
    }
    const std::string word = content(n);
    const auto colon = word.find(':');
    const std::string prefix =
        colon == std::string::npos ? std::string() : word.substr(0, colon);
    const std::string local =
        colon == std::string::npos ? word : word.substr(colon + 1);
    // Each Name holds one name, not a list as Types does, so whitespace in the local part is an
    // error and does not start a second name.
    if (local.empty() || local.find_first_of(" \t\r\n") != std::string::npos) {
      return fail(why, "a requested element that is no qualified name");
    }
    xmlNs* ns = xmlSearchNs(
        doc, const_cast<xmlNode*>(n),
        prefix.empty() ? nullptr
                       : reinterpret_cast<const xmlChar*>(prefix.c_str()));
    if (!ns || !ns->href) {
      return fail(why, "a requested element of an undeclared prefix");
    }
    m.requestedElements.push_back({text(ns->href), local});
  }
  m.action = Action::kGetPrinterElements;
  return true;
}

// Goes from exact URIs to prefixes. The kGetPrinterElements test has to stay ahead of the print
// prefix test, or a URI matching both would become kPrintOther and its elements would go unread. A
// URI that fits nothing is still a success, as kOther.
bool readBody(xmlDoc* doc, const xmlNode* body, Message& m, std::string* why) {
  const Namespaces& ns = namespacesOf(m.dialect);
  if (m.actionUri == kTransferGet) {
    m.action = Action::kGet;
    return true;
  }
  if (m.actionUri == kGetMetadata || m.actionUri == kSubscribe) {
    m.action =
        m.actionUri == kSubscribe ? Action::kSubscribe : Action::kGetMetadata;
    return true;
  }
  if (m.actionUri == kGetPrinterElements)
    return readRequested(doc, body, m, why);
  // The slash keeps out a longer namespace that merely begins with the same characters. A URI
  // shorter than the prefix compares unequal, so the substr further down stays in range.
  const std::string print = std::string(kPrintNamespace) + "/";
  if (m.actionUri.compare(0, print.size(), print) == 0) {
    m.action = Action::kPrintOther;
    return true;
  }
  const std::string prefix = std::string(ns.discovery) + "/";
  if (m.actionUri.compare(0, prefix.size(), prefix) != 0) {
    m.action = Action::kOther;
    return true;
  }
  const std::string tail = m.actionUri.substr(prefix.size());
  for (const ActionName& name : kActions) {
    // The whole tail is compared, so "ProbeMatches" cannot be taken for "Probe" and the order of
    // the rows does not matter.
    if (tail != name.tail) continue;
    const xmlNode* element = child(body, ns.discovery, name.body);
    // A known action without its element is an error, while an unknown tail ends as kOther after
    // the loop.
    if (!element) return fail(why, "the body lacks the action's element");
    m.action = name.action;
    if (name.action == Action::kProbe) {
      if (const xmlNode* types = child(element, ns.discovery, "Types")) {
        // Set before the names are read, so that an empty Types element differs from an absent
        // one. Scopes is treated the same way.
        m.hasTypes = true;
        if (!readTypes(doc, types, m.types, why)) return false;
      }
      if (const xmlNode* scopes = child(element, ns.discovery, "Scopes")) {
        m.hasScopes = true;
        m.scopes = words(content(scopes));
        // libxml2 allocates this string and the caller must free it; an absent attribute gives
        // null and leaves matchBy untouched.
        if (xmlChar* by = xmlGetNoNsProp(scopes, BAD_CAST "MatchBy")) {
          m.matchBy = text(by);
          xmlFree(by);
        }
      }
    } else if (name.action == Action::kProbeMatches ||
               name.action == Action::kResolveMatches) {
      // The two answers wrap the endpoint in one more element, whereas Resolve, Hello and Bye hold
      // it directly.
      const char* one =
          name.action == Action::kProbeMatches ? "ProbeMatch" : "ResolveMatch";
      readEndpoint(child(element, ns.discovery, one), ns, m);
    } else {
      readEndpoint(element, ns, m);
    }
    return true;
  }
  m.action = Action::kOther;
  return true;
}

}  // namespace

std::optional<Message> treeDecode(std::string_view bytes, std::size_t limit,
                                  std::string* why) {
  // The node pointers used below all point into this tree, so `doc` has to live until readBody has
  // returned.
  XmlDoc doc = parseXml(bytes, limit, why);
  if (!doc) return std::nullopt;
  const xmlNode* envelope = xmlDocGetRootElement(doc.get());
  if (!is(envelope, kSoapNamespace, "Envelope")) {
    fail(why, "not a SOAP 1.2 envelope");
    return std::nullopt;
  }
  const xmlNode* header = child(envelope, kSoapNamespace, "Header");
  const xmlNode* body = child(envelope, kSoapNamespace, "Body");
  if (!header || !body) {
    fail(why, "an envelope without Header or Body");
    return std::nullopt;
  }
  Message m;
  if (!dialectOfAddressing(header, m.dialect, "Action")) {
    fail(why, "no wsa:Action of a known addressing version");
    return std::nullopt;
  }
  const Namespaces& ns = namespacesOf(m.dialect);
  m.actionUri = content(child(header, ns.addressing, "Action"));
  m.messageId = content(child(header, ns.addressing, "MessageID"));
  // A missing header and an empty one end in the same refusal. To and RelatesTo are not checked:
  // an envelope without them still decodes.
  if (m.actionUri.empty() || m.messageId.empty()) {
    fail(why, "an empty wsa:Action or a missing wsa:MessageID");
    return std::nullopt;
  }
  m.to = content(child(header, ns.addressing, "To"));
  m.relatesTo = content(child(header, ns.addressing, "RelatesTo"));
  if (!readBody(doc.get(), body, m, why)) return std::nullopt;
  return m;
}

}  // namespace varn::sorvhost::wsd::test
