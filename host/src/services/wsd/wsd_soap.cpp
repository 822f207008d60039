// Decoding the SOAP envelopes in one streaming read (libxml2's SAX2, no
// tree): only the elements decode() reads are followed, each the first of
// its name under its parent, and only their own character data is kept.
#include "services/wsd/wsd_soap.h"

#include <cstring>
#include <utility>

#include "services/wsd/wsd_xml.h"

namespace varn::sorvhost::wsd {

namespace {

const Namespaces kApril2005 = {
    "http://schemas.xmlsoap.org/ws/2004/08/addressing",
    "http://schemas.xmlsoap.org/ws/2005/04/discovery",
    "http://schemas.xmlsoap.org/ws/2006/02/devprof",
    "urn:schemas-xmlsoap-org:ws:2005:04:discovery",
    "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous",
    "http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc2396",
    "http://schemas.xmlsoap.org/ws/2005/04/discovery/strcmp0"};

const Namespaces kV11 = {
    "http://www.w3.org/2005/08/addressing",
    "http://docs.oasis-open.org/ws-dd/ns/discovery/2009/01",
    "http://docs.oasis-open.org/ws-dd/ns/dpws/2009/01",
    "urn:docs-oasis-open-org:ws-dd:ns:discovery:2009:01",
    "http://www.w3.org/2005/08/addressing/anonymous",
    "http://docs.oasis-open.org/ws-dd/ns/discovery/2009/01/rfc3986",
    "http://docs.oasis-open.org/ws-dd/ns/discovery/2009/01/strcmp0"};

// Indexed as the reader's tables are: 0 April 2005, 1 WS-Discovery 1.1.
const Namespaces* const kDialectNs[] = {&kApril2005, &kV11};
const Dialect kDialectOf[] = {Dialect::kApril2005, Dialect::kV11};
constexpr int kDialectCount = 2;

// The namespace the "xml" prefix is bound to in every document.
constexpr const char* kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

const char* str(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

bool same(const xmlChar* a, const char* b) {
  return a && std::strcmp(str(a), b) == 0;
}

constexpr const char* kWhite = " \t\r\n";

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(kWhite);
  if (first == std::string::npos) return std::string();
  const auto last = s.find_last_not_of(kWhite);
  return s.substr(first, last - first + 1);
}

std::vector<std::string> words(const std::string& list) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < list.size()) {
    const auto start = list.find_first_not_of(kWhite, i);
    if (start == std::string::npos) break;
    auto end = list.find_first_of(kWhite, start);
    if (end == std::string::npos) end = list.size();
    out.push_back(list.substr(start, end - start));
    i = end;
  }
  return out;
}

bool fail(std::string* why, const char* reason) {
  if (why) *why = reason;
  return false;
}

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
constexpr int kActionCount = 6;
constexpr int kProbeIndex = 0;
constexpr int kProbeMatchesIndex = 4;
constexpr int kResolveMatchesIndex = 5;

// An element read for its character data: whether it was met, and the data.
struct Field {
  bool seen = false;
  std::string data;
  int pieces = 0;        // the parser's pieces of it
  bool verbatim = true;  // each the document's own bytes
  void clear() {
    seen = false;
    data.clear();
    pieces = 0;
    verbatim = true;
  }
};

// What one body element (one action's, in one dialect) holds.
struct BodyElement {
  bool seen = false;
  // Probe: Types (its QNames resolved at its end, or why not) and Scopes.
  Field types;
  std::vector<QName> typeNames;
  const char* typesError = nullptr;
  Field scopes;
  std::string matchBy;
  // ProbeMatches and ResolveMatches: the one match under it.
  bool match = false;
  // The endpoint of Resolve, Hello, Bye or of the match.
  bool reference = false;  // wsa:EndpointReference
  Field address;
  Field xaddrs;
  Field metadataVersion;

  void clear() {
    seen = match = reference = false;
    types.clear();
    typeNames.clear();
    typesError = nullptr;
    scopes.clear();
    matchBy.clear();
    address.clear();
    xaddrs.clear();
    metadataVersion.clear();
  }
};

// The header fields of one addressing version.
struct HeaderFields {
  Field action;
  Field messageId;
  Field to;
  Field relatesTo;
  void clear() {
    action.clear();
    messageId.clear();
    to.clear();
    relatesTo.clear();
  }
};

class SoapReader final : public XmlEvents {
 public:
  void reset() {
    frames_.clear();
    bound_ = 0;
    envelope_ = header_ = body_ = false;
    for (HeaderFields& h : headers_) h.clear();
    for (auto& row : bodies_) {
      for (BodyElement& b : row) b.clear();
    }
    printRequest_ = false;
    requested_ = false;
    name_.clear();
    names_.clear();
    namesError_ = nullptr;
  }

  void start(const xmlChar* local, const xmlChar* prefix, const xmlChar* uri,
             int namespaceCount, const xmlChar** namespaces, int attributeCount,
             const xmlChar** attributes) override {
    (void)prefix;
    for (int i = 0; i < namespaceCount; ++i) {
      if (bound_ == bindings_.size()) bindings_.emplace_back();
      Binding& b = bindings_[bound_++];
      const xmlChar* name = namespaces[2 * i];
      const xmlChar* uri = namespaces[2 * i + 1];
      b.named = name != nullptr;
      b.prefix.assign(name ? str(name) : "");
      b.bound = uri != nullptr;
      b.uri.assign(uri ? str(uri) : "");
    }
    Frame frame;
    frame.namespaces = namespaceCount;
    if (frames_.empty()) {
      if (same(uri, kSoapNamespace) && same(local, "Envelope")) {
        envelope_ = true;
        frame.role = Role::kEnvelope;
      }
    } else {
      place(frames_.back(), local, uri, attributeCount, attributes, frame);
    }
    frames_.push_back(frame);
  }

  void end() override {
    const Frame frame = frames_.back();
    if (frame.role == Role::kTypes) resolveTypes(body(frame));
    if (frame.role == Role::kName) resolveName();
    frames_.pop_back();
    bound_ -= static_cast<std::size_t>(frame.namespaces);
  }

  void text(const xmlChar* chars, int length, bool verbatim) override {
    if (frames_.empty() || !frames_.back().field) return;
    Field& field = *frames_.back().field;
    field.data.append(str(chars), static_cast<std::size_t>(length));
    ++field.pieces;
    field.verbatim = field.verbatim && verbatim;
  }

  // The MessageID element finish() read the message's MessageID from.
  const Field& messageId() const { return headers_[chosen_].messageId; }

  bool finish(Message& m, std::string* why) {
    if (!envelope_) return fail(why, "not a SOAP 1.2 envelope");
    if (!header_ || !body_) {
      return fail(why, "an envelope without Header or Body");
    }
    int d = 0;
    while (d < kDialectCount && !headers_[d].action.seen) ++d;
    if (d == kDialectCount) {
      return fail(why, "no wsa:Action of a known addressing version");
    }
    chosen_ = d;
    const HeaderFields& h = headers_[d];
    m.dialect = kDialectOf[d];
    m.actionUri = trimmed(h.action.data);
    m.messageId = trimmed(h.messageId.data);
    if (m.actionUri.empty() || m.messageId.empty()) {
      return fail(why, "an empty wsa:Action or a missing wsa:MessageID");
    }
    m.to = trimmed(h.to.data);
    m.relatesTo = trimmed(h.relatesTo.data);
    return readBody(d, m, why);
  }

 private:
  enum class Role : unsigned char {
    kNone,  // not read, nor anything under it
    kEnvelope,
    kHeader,
    kBody,
    kAction,     // the action's element under Body
    kMatch,      // the ProbeMatch or ResolveMatch under it
    kReference,  // wsa:EndpointReference
    kTypes,
    kPrintRequest,  // wprt:GetPrinterElementsRequest under Body
    kRequested,     // its RequestedElements
    kName,          // one Name under that
    kData,          // read for its character data only
  };

  struct Frame {
    Role role = Role::kNone;
    unsigned char dialect = 0;
    unsigned char action = 0;
    int namespaces = 0;  // declared on this element
    Field* field = nullptr;
  };

  BodyElement& body(const Frame& f) { return bodies_[f.dialect][f.action]; }

  // Makes `frame` a data element reading into `field`, if it is the first.
  static void data(Frame& frame, Field& field) {
    if (field.seen) return;
    field.seen = true;
    frame.role = Role::kData;
    frame.field = &field;
  }

  // What the element (`local` in `uri`) is, under `parent`.
  void place(const Frame& parent, const xmlChar* local, const xmlChar* uri,
             int attributeCount, const xmlChar** attributes, Frame& frame) {
    if (!uri) return;
    frame.dialect = parent.dialect;
    frame.action = parent.action;
    switch (parent.role) {
      case Role::kEnvelope:
        if (!same(uri, kSoapNamespace)) return;
        if (!header_ && same(local, "Header")) {
          header_ = true;
          frame.role = Role::kHeader;
        } else if (!body_ && same(local, "Body")) {
          body_ = true;
          frame.role = Role::kBody;
        }
        return;
      case Role::kPrintRequest:
        if (!requested_ && same(uri, kPrintNamespace) &&
            same(local, "RequestedElements")) {
          requested_ = true;
          frame.role = Role::kRequested;
        }
        return;
      case Role::kRequested:
        if (same(uri, kPrintNamespace) && same(local, "Name")) {
          name_.clear();
          name_.seen = true;
          frame.role = Role::kName;
          frame.field = &name_;
        }
        return;
      case Role::kHeader:
        for (int d = 0; d < kDialectCount; ++d) {
          if (!same(uri, kDialectNs[d]->addressing)) continue;
          HeaderFields& h = headers_[d];
          if (same(local, "Action")) {
            data(frame, h.action);
          } else if (same(local, "MessageID")) {
            data(frame, h.messageId);
          } else if (same(local, "To")) {
            data(frame, h.to);
          } else if (same(local, "RelatesTo")) {
            data(frame, h.relatesTo);
          }
          return;
        }
        return;
      case Role::kBody:
        if (same(uri, kPrintNamespace)) {
          if (!printRequest_ && same(local, "GetPrinterElementsRequest")) {
            printRequest_ = true;
            frame.role = Role::kPrintRequest;
          }
          return;
        }
        for (int d = 0; d < kDialectCount; ++d) {
          if (!same(uri, kDialectNs[d]->discovery)) continue;
          for (int k = 0; k < kActionCount; ++k) {
            if (!same(local, kActions[k].body)) continue;
            BodyElement& b = bodies_[d][k];
            if (b.seen) return;
            b.seen = true;
            frame.role = Role::kAction;
            frame.dialect = static_cast<unsigned char>(d);
            frame.action = static_cast<unsigned char>(k);
            return;
          }
          return;
        }
        return;
      case Role::kAction: {
        BodyElement& b = body(parent);
        const Namespaces& ns = *kDialectNs[parent.dialect];
        if (parent.action == kProbeIndex) {
          if (!same(uri, ns.discovery)) return;
          if (same(local, "Types")) {
            data(frame, b.types);
            if (frame.field) frame.role = Role::kTypes;
          } else if (same(local, "Scopes") && !b.scopes.seen) {
            data(frame, b.scopes);
            b.matchBy = matchBy(attributeCount, attributes);
          }
        } else if (parent.action == kProbeMatchesIndex ||
                   parent.action == kResolveMatchesIndex) {
          const char* one = parent.action == kProbeMatchesIndex
                                ? "ProbeMatch"
                                : "ResolveMatch";
          if (!b.match && same(uri, ns.discovery) && same(local, one)) {
            b.match = true;
            frame.role = Role::kMatch;
          }
        } else {
          endpointPart(b, ns, local, uri, frame);
        }
        return;
      }
      case Role::kMatch:
        endpointPart(body(parent), *kDialectNs[parent.dialect], local, uri,
                     frame);
        return;
      case Role::kReference:
        if (same(uri, kDialectNs[parent.dialect]->addressing) &&
            same(local, "Address")) {
          data(frame, body(parent).address);
        }
        return;
      default:
        return;
    }
  }

  // The EndpointReference, XAddrs and MetadataVersion under an endpoint's
  // element.
  void endpointPart(BodyElement& b, const Namespaces& ns, const xmlChar* local,
                    const xmlChar* uri, Frame& frame) {
    if (same(uri, ns.addressing)) {
      if (!b.reference && same(local, "EndpointReference")) {
        b.reference = true;
        frame.role = Role::kReference;
      }
    } else if (same(uri, ns.discovery)) {
      if (same(local, "XAddrs")) {
        data(frame, b.xaddrs);
      } else if (same(local, "MetadataVersion")) {
        data(frame, b.metadataVersion);
      }
    }
  }

  // The value of the MatchBy attribute of no namespace ("" when absent).
  static std::string matchBy(int count, const xmlChar** attributes) {
    for (int i = 0; i < count; ++i) {
      const xmlChar* const* a = attributes + 5 * i;
      if (a[1] || !same(a[0], "MatchBy")) continue;
      // The parser hands an "&" of the value on as "&#38;".
      const std::string raw(str(a[3]), static_cast<std::size_t>(a[4] - a[3]));
      std::string value;
      value.reserve(raw.size());
      for (std::size_t at = 0; at < raw.size();) {
        if (raw.compare(at, 5, "&#38;") == 0) {
          value += '&';
          at += 5;
        } else {
          value += raw[at++];
        }
      }
      return value;
    }
    return std::string();
  }

  // The namespace `prefix` (empty: the default one) is bound to where the
  // element now ending is; null when it is bound to none.
  const char* lookup(const std::string& prefix) const {
    if (prefix == "xml") return kXmlNamespace;
    for (std::size_t i = bound_; i-- > 0;) {
      const Binding& b = bindings_[i];
      const bool match = prefix.empty() ? !b.named : b.prefix == prefix;
      if (match && b.bound) return b.uri.c_str();
    }
    return nullptr;
  }

  // The QNames of a Types element, each prefix resolved in its scope; the
  // first word that cannot be is the reason.
  void resolveTypes(BodyElement& b) {
    for (const std::string& word : words(b.types.data)) {
      const auto colon = word.find(':');
      const std::string prefix =
          colon == std::string::npos ? std::string() : word.substr(0, colon);
      const std::string local =
          colon == std::string::npos ? word : word.substr(colon + 1);
      if (local.empty()) {
        b.typesError = "a type without a local name";
        return;
      }
      const char* ns = lookup(prefix);
      if (!ns) {
        b.typesError = "a type of an undeclared prefix";
        return;
      }
      b.typeNames.push_back({ns, local});
    }
  }

  // The QName of the Name element now ending, resolved in its scope.
  void resolveName() {
    if (namesError_) return;
    if (names_.size() == kMaxRequestedElements) {
      namesError_ = "more requested elements than the printer answers";
      return;
    }
    const std::string word = trimmed(name_.data);
    const auto colon = word.find(':');
    const std::string prefix =
        colon == std::string::npos ? std::string() : word.substr(0, colon);
    const std::string local =
        colon == std::string::npos ? word : word.substr(colon + 1);
    if (local.empty() || local.find_first_of(kWhite) != std::string::npos) {
      namesError_ = "a requested element that is no qualified name";
      return;
    }
    const char* ns = lookup(prefix);
    if (!ns) {
      namesError_ = "a requested element of an undeclared prefix";
      return;
    }
    names_.push_back({ns, local});
  }

  bool readBody(int d, Message& m, std::string* why) const {
    const Namespaces& ns = *kDialectNs[d];
    if (m.actionUri == kTransferGet) {
      m.action = Action::kGet;
      return true;
    }
    if (m.actionUri == kGetMetadata) {
      m.action = Action::kGetMetadata;
      return true;
    }
    if (m.actionUri == kSubscribe) {
      m.action = Action::kSubscribe;
      return true;
    }
    if (m.actionUri == kGetPrinterElements) {
      if (!printRequest_) {
        return fail(why, "the body lacks GetPrinterElementsRequest");
      }
      if (namesError_) return fail(why, namesError_);
      m.action = Action::kGetPrinterElements;
      m.requestedElements = names_;
      return true;
    }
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
    for (int k = 0; k < kActionCount; ++k) {
      if (tail != kActions[k].tail) continue;
      const BodyElement& b = bodies_[d][k];
      if (!b.seen) return fail(why, "the body lacks the action's element");
      m.action = kActions[k].action;
      if (k == kProbeIndex) {
        if (b.types.seen) {
          m.hasTypes = true;
          if (b.typesError) return fail(why, b.typesError);
          m.types = b.typeNames;
        }
        if (b.scopes.seen) {
          m.hasScopes = true;
          m.scopes = words(b.scopes.data);
          m.matchBy = b.matchBy;
        }
      } else {
        m.endpoint = trimmed(b.address.data);
        m.xaddrs = trimmed(b.xaddrs.data);
        m.metadataVersion = trimmed(b.metadataVersion.data);
      }
      return true;
    }
    m.action = Action::kOther;
    return true;
  }

  // A namespace declaration in scope; kept from one message to the next.
  struct Binding {
    bool named = false;  // a prefix, not the default namespace
    std::string prefix;
    bool bound = false;
    std::string uri;
  };

  std::vector<Frame> frames_;
  std::vector<Binding> bindings_;
  std::size_t bound_ = 0;  // of bindings_, in scope now
  bool envelope_ = false;
  bool header_ = false;
  bool body_ = false;
  int chosen_ = 0;  // the dialect finish() found
  HeaderFields headers_[kDialectCount];
  BodyElement bodies_[kDialectCount][kActionCount];
  // GetPrinterElements: the request, its RequestedElements, the Name being
  // read and the names read so far.
  bool printRequest_ = false;
  bool requested_ = false;
  Field name_;
  std::vector<QName> names_;
  const char* namesError_ = nullptr;
};

// A MessageID the shortcut below may stand in for another: short, and of
// characters that are plain character data wherever they go (no white
// space, no markup, nothing a parser reads otherwise).
constexpr std::size_t kMaxPlainId = 128;
// The largest message remembered: a client's Probe or Get is well under
// it, and a thread holds at most a few of them.
constexpr std::size_t kMaxRememberedBytes = 8192;

bool plainId(std::string_view id) {
  if (id.empty() || id.size() > kMaxPlainId) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (c >= '0' && c <= '9') || c == ':' || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// A message decoded lately, and where in its bytes its MessageID stands.
// A message that is the same byte for byte but for another plain MessageID
// in that place decodes to the same Message with that MessageID: the two
// documents differ only within one run of character data that nothing but
// the MessageID reads. Clients send the same Probe or Get again and again
// with a new MessageID each time, and this spares the parse.
class Remembered {
 public:
  // Remembers `m`, decoded from `bytes`, when its MessageID (`id`) is one
  // verbatim piece of plain characters standing between two tags that
  // occurs exactly once in `bytes`; false when it is not.
  bool remember(std::string_view bytes, const Field& id, const Message& m) {
    if (bytes.size() > kMaxRememberedBytes) return false;
    if (id.pieces != 1 || !id.verbatim || !plainId(id.data)) return false;
    std::string between;
    between.reserve(id.data.size() + 2);
    between.append(">").append(id.data).append("<");
    const auto at = bytes.find(between);
    if (at == std::string_view::npos ||
        bytes.find(between, at + 1) != std::string_view::npos) {
      return false;
    }
    bytes_.assign(bytes.data(), bytes.size());
    at_ = at + 1;
    length_ = id.data.size();
    message_ = m;
    used_ = true;
    return true;
  }

  // The Message of `bytes` when they are the remembered bytes but for
  // another plain MessageID; nullopt otherwise.
  std::optional<Message> answer(std::string_view bytes) const {
    if (!used_) return std::nullopt;
    const std::size_t fixed = bytes_.size() - length_;
    if (bytes.size() <= fixed) return std::nullopt;
    const std::size_t length = bytes.size() - fixed;
    const std::size_t after = fixed - at_;
    if (bytes.compare(0, at_, bytes_, 0, at_) != 0 ||
        bytes.compare(at_ + length, after, bytes_, at_ + length_, after) != 0) {
      return std::nullopt;
    }
    const std::string_view id = bytes.substr(at_, length);
    if (!plainId(id)) return std::nullopt;
    Message m = message_;
    m.messageId.assign(id.data(), id.size());
    return m;
  }

 private:
  bool used_ = false;
  std::string bytes_;
  std::size_t at_ = 0;      // where the MessageID's characters start
  std::size_t length_ = 0;  // and how many
  Message message_;
};

// A few, for the kinds of message one thread reads in turn.
constexpr std::size_t kRemembered = 4;

}  // namespace

const Namespaces& namespacesOf(Dialect dialect) {
  return dialect == Dialect::kV11 ? kV11 : kApril2005;
}

std::optional<Message> decode(std::string_view bytes, std::size_t limit,
                              std::string* why) {
  thread_local Remembered remembered[kRemembered];
  thread_local std::size_t oldest = 0;
  if (bytes.size() <= limit) {
    for (const Remembered& r : remembered) {
      if (auto m = r.answer(bytes)) return m;
    }
  }
  // One reader a thread, its buffers kept from one message to the next.
  thread_local SoapReader reader;
  reader.reset();
  if (!readXml(bytes, limit, reader, why)) return std::nullopt;
  Message m;
  if (!reader.finish(m, why)) return std::nullopt;
  if (remembered[oldest].remember(bytes, reader.messageId(), m)) {
    oldest = (oldest + 1) % kRemembered;
  }
  return m;
}

}  // namespace varn::sorvhost::wsd
