// The envelopes, written as text.
#include "services/wsd/wsd_messages.h"

#include <cstdio>
#include <random>

namespace varn::sorvhost::wsd {

namespace {

// The length of the UTF-8 sequence that starts at `s[i]`, 0 when it is not
// a valid one.
std::size_t utf8Length(std::string_view s, std::size_t i) {
  // Takes the payload bits of the lead byte and adds six from each continuation byte, so the
  // checks can work on the code point. For E2 82 AC, 0x2 becomes 0x82 and then 0x20AC, and the
  // length is 3.
  const auto byte = [&](std::size_t k) {
    return static_cast<unsigned char>(s[k]);
  };
  const unsigned char c = byte(i);
  std::size_t n = 0;
  unsigned long cp = 0;
  // 80 to BF are continuation bytes, and C0 and C1 could only begin overlong forms, so none of
  // them may start a sequence.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which would otherwise read past the end of a sequence cut short.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Two-byte forms need no such test, as a lead of C2 or more gives at least 0x80. E0 80 80 would
  // decode to 0 and is refused here.
  const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
  // U+FFFE and U+FFFF are no XML characters either.
  if (overlong || surrogate || cp > 0x10FFFF || cp == 0xFFFE || cp == 0xFFFF) {
    return 0;
  }
  return n;
}

// Whether the byte is written as it is: printable ASCII but the markup
// characters.
bool plain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>' &&
         c != '"' && c != '\'';
}

// escapeXml(value), appended to `out`.
void appendEscaped(std::string& out, std::string_view value) {
  // The header has no increment because each branch moves `i` by what it consumed. "a&b" takes
  // three rounds: the run "a", the escape "&amp;" and the run "b".
  for (std::size_t i = 0; i < value.size();) {
    // Runs of plain bytes go in at once.
    std::size_t run = i;
    while (run < value.size() &&
           plain(static_cast<unsigned char>(value[run]))) {
      ++run;
    }
    if (run > i) {
      out.append(value.data() + i, run - i);
      i = run;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c < 0x80) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&apos;";
          break;
        // A raw CR would be read back as a line feed.
        case '\r':
          out += "&#13;";
          break;
        default:
          // Control characters other than tab, line feed and carriage return are not allowed in
          // XML 1.0, even as references, so they become a question mark.
          out +=
              c < 0x20 && c != '\t' && c != '\n' ? '?' : static_cast<char>(c);
      }
      ++i;
      continue;
    }
    const std::size_t n = utf8Length(value, i);
    if (n == 0) {
      // Only one byte is skipped, so decoding resumes at the next one: C3 28 gives "?(" and the
      // valid parenthesis is not lost.
      out += '?';
      ++i;
    } else {
      out.append(value.substr(i, n));
      i += n;
    }
  }
}

// The MessageID's value and end, RelatesTo when not empty, and the
// AppSequence when given: what varies between two replies of one device.
void writeIds(std::string& out, const std::string& messageId,
              const std::string& relatesTo, const Sequence* sequence) {
  // Starts with the bare value because openHead() has already written the opening MessageID tag.
  // Both IDs are escaped, so markup in a RelatesTo value cannot alter the envelope.
  appendEscaped(out, messageId);
  out += "</wsa:MessageID>";
  if (!relatesTo.empty()) {
    out += "<wsa:RelatesTo>";
    appendEscaped(out, relatesTo);
    out += "</wsa:RelatesTo>";
  }
  if (sequence) {
    out += "<wsd:AppSequence InstanceId=\"";
    out += std::to_string(sequence->instanceId);
    out += "\" MessageNumber=\"";
    out += std::to_string(sequence->messageNumber);
    out += "\"/>";
  }
}

// Builds one envelope by appending to a single string. The order is the caller's duty: the head,
// the body's elements, then close(). Nothing checks that tags are balanced. raw() appends as is
// and suits markup and fixed names, while text() escapes and suits values.
class Writer {
 public:
  explicit Writer(Dialect dialect) : ns_(namespacesOf(dialect)) {
    out_.reserve(1536);
  }

  Writer& raw(std::string_view s) {
    out_ += s;
    return *this;
  }
  Writer& text(std::string_view s) {
    appendEscaped(out_, s);
    return *this;
  }
  // <wsd:NAME>value</wsd:NAME>, also when empty.
  Writer& element(std::string_view name, std::string_view value) {
    // The name is written as given, so it must carry its prefix, as in "wsa:To". Only the value is
    // escaped.
    raw("<").raw(name).raw(">").text(value).raw("</").raw(name).raw(">");
    return *this;
  }
  // Left out when the value is empty.
  Writer& optional(std::string_view name, std::string_view value) {
    if (!value.empty()) element(name, value);
    return *this;
  }

  void open(const char* to, const char* action, const std::string& messageId,
            const std::string& relatesTo, const Sequence* sequence) {
    // Split into three steps so that the reply templates can stop after openHead() and leave the
    // IDs for later.
    openHead(to, action);
    writeIds(out_, messageId, relatesTo, sequence);
    closeHead();
  }

  // The header up to the MessageID's value.
  void openHead(const char* to, const char* action) {
    raw("<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    // All prefixes are declared on the root, so the names used as text inside Types, such as
    // wprt:PrintDeviceType, resolve as well as the element names.
    raw("<soap:Envelope xmlns:soap=\"").raw(kSoapNamespace);
    raw("\" xmlns:wsa=\"").raw(ns_.addressing);
    raw("\" xmlns:wsd=\"").raw(ns_.discovery);
    raw("\" xmlns:wsdp=\"").raw(ns_.devprof);
    raw("\" xmlns:wsx=\"").raw(kMexNamespace);
    raw("\" xmlns:wprt=\"").raw(kPrintNamespace);
    raw("\"><soap:Header>");
    element("wsa:To", to);
    element("wsa:Action", action);
    raw("<wsa:MessageID>");
  }

  void closeHead() { raw("</soap:Header><soap:Body>"); }

  // What is written so far, the writer left empty.
  std::string take() {
    std::string done = std::move(out_);
    // A moved-from string has no guaranteed content, and the writer goes on being used after this.
    out_.clear();
    return done;
  }

  void endpoint(const std::string& address) {
    raw("<wsa:EndpointReference>");
    element("wsa:Address", address);
    raw("</wsa:EndpointReference>");
  }

  // EndpointReference, Types, Scopes, XAddrs and MetadataVersion.
  void announcement(const Announcement& device) {
    endpoint(device.endpoint);
    raw("<wsd:Types>wsdp:Device wprt:PrintDeviceType</wsd:Types>");
    // The scopes become one list separated by spaces, so two scopes "a" and "b" are written as "a
    // b". A space inside a scope would make it read as two. With no scopes the element is left
    // out.
    if (!device.scopes.empty()) {
      std::string list;
      for (const std::string& scope : device.scopes) {
        if (!list.empty()) list += ' ';
        list += scope;
      }
      element("wsd:Scopes", list);
    }
    optional("wsd:XAddrs", device.xaddrs);
    element("wsd:MetadataVersion", std::to_string(device.metadataVersion));
  }

  std::string close() {
    // The text is moved out, so this has to be the last call on the writer.
    raw("</soap:Body></soap:Envelope>");
    return std::move(out_);
  }

  std::string action(const char* tail) const {
    // Returned by value. Callers pass its c_str() straight into open() or openHead(), where the
    // temporary lives until the call has finished; a pointer kept longer would dangle.
    return std::string(ns_.discovery) + "/" + tail;
  }
  const Namespaces& ns() const { return ns_; }

 private:
  // Only a reference, so the table that namespacesOf() returns must outlive the writer.
  const Namespaces& ns_;
  std::string out_;
};

void matchesBody(Writer& w, const char* action, const char* element,
                 const Announcement& device) {
  // `action` names the outer element and `element` the single match inside it, as in ProbeMatches
  // around ProbeMatch. The callers use the same `action` to form the header's Action, so the two
  // agree.
  w.raw("<wsd:").raw(action).raw("><wsd:").raw(element).raw(">");
  w.announcement(device);
  w.raw("</wsd:").raw(element).raw("></wsd:").raw(action).raw(">");
}

std::string matches(Dialect dialect, const char* action, const char* element,
                    const Announcement& device, const Sequence& sequence,
                    const std::string& messageId,
                    const std::string& relatesTo) {
  Writer w(dialect);
  w.open(w.ns().anonymous, w.action(action).c_str(), messageId, relatesTo,
         &sequence);
  matchesBody(w, action, element, device);
  return w.close();
}

void getResponseBody(Writer& w, const DeviceMetadata& m,
                     const std::string& endpoint) {
  const std::string devprof = w.ns().devprof;
  w.raw("<wsx:Metadata>");
  w.raw("<wsx:MetadataSection Dialect=\"").raw(devprof).raw("/ThisDevice\">");
  w.raw("<wsdp:ThisDevice>");
  // Written even when empty, unlike the optional fields after it, which are then left out
  // altogether.
  w.element("wsdp:FriendlyName", m.friendlyName);
  w.optional("wsdp:FirmwareVersion", m.firmwareVersion);
  w.optional("wsdp:SerialNumber", m.serialNumber);
  w.raw("</wsdp:ThisDevice></wsx:MetadataSection>");
  w.raw("<wsx:MetadataSection Dialect=\"").raw(devprof).raw("/ThisModel\">");
  w.raw("<wsdp:ThisModel>");
  w.optional("wsdp:Manufacturer", m.manufacturer);
  w.optional("wsdp:ManufacturerUrl", m.manufacturerUrl);
  w.optional("wsdp:ModelName", m.modelName);
  w.optional("wsdp:ModelNumber", m.modelNumber);
  w.optional("wsdp:ModelUrl", m.modelUrl);
  w.optional("wsdp:PresentationUrl", m.presentationUrl);
  w.raw("</wsdp:ThisModel></wsx:MetadataSection>");
  w.raw("<wsx:MetadataSection Dialect=\"").raw(devprof).raw("/Relationship\">");
  w.raw("<wsdp:Relationship Type=\"").raw(devprof).raw("/host\">");
  w.raw("<wsdp:Host>");
  // The device itself is the host, and its endpoint serves both as the address and as the
  // ServiceId. The print service follows as the hosted part, with an address and ID of its own.
  w.endpoint(endpoint);
  w.raw("<wsdp:Types>wsdp:Device wprt:PrintDeviceType</wsdp:Types>");
  w.element("wsdp:ServiceId", endpoint);
  w.raw("</wsdp:Host><wsdp:Hosted>");
  w.endpoint(m.printServiceAddress);
  w.raw("<wsdp:Types>wprt:PrinterServiceType</wsdp:Types>");
  w.element("wsdp:ServiceId", m.printServiceId);
  w.raw("</wsdp:Hosted></wsdp:Relationship></wsx:MetadataSection>");
  w.raw("</wsx:Metadata>");
}

// A template of the matches: the same writing, cut where the values go.
void matchesTemplate(Dialect dialect, const char* action, const char* element,
                     const Announcement& device, std::string& head,
                     std::string& body) {
  // The head ends just after the opening MessageID tag and the body starts with the end of the
  // header. Putting writeIds() between them gives the same text as matches() for the same values,
  // so a change to one layout must be made in both.
  Writer w(dialect);
  w.openHead(w.ns().anonymous, w.action(action).c_str());
  // Has to come before closeHead(), or the end of the header would land ahead of the IDs.
  head = w.take();
  w.closeHead();
  matchesBody(w, action, element, device);
  body = w.close();
}

}  // namespace

bool DeviceMetadata::operator==(const DeviceMetadata& o) const {
  // A field added to the struct must be added here too, or two sets that differ only in it compare
  // equal.
  return friendlyName == o.friendlyName &&
         firmwareVersion == o.firmwareVersion &&
         serialNumber == o.serialNumber && manufacturer == o.manufacturer &&
         manufacturerUrl == o.manufacturerUrl && modelName == o.modelName &&
         modelNumber == o.modelNumber && modelUrl == o.modelUrl &&
         presentationUrl == o.presentationUrl &&
         printServiceAddress == o.printServiceAddress &&
         printServiceId == o.printServiceId;
}

std::string hello(Dialect dialect, const Announcement& device,
                  const Sequence& sequence, const std::string& messageId) {
  Writer w(dialect);
  // An empty RelatesTo leaves that element out, as a Hello answers no request.
  w.open(w.ns().discoveryTo, w.action("Hello").c_str(), messageId, "",
         &sequence);
  w.raw("<wsd:Hello>");
  w.announcement(device);
  w.raw("</wsd:Hello>");
  return w.close();
}

std::string bye(Dialect dialect, const std::string& endpoint,
                const Sequence& sequence, const std::string& messageId) {
  Writer w(dialect);
  w.open(w.ns().discoveryTo, w.action("Bye").c_str(), messageId, "", &sequence);
  w.raw("<wsd:Bye>");
  // A Bye needs only the endpoint, so types, scopes and addresses are not repeated.
  w.endpoint(endpoint);
  w.raw("</wsd:Bye>");
  return w.close();
}

std::string probe(Dialect dialect, const std::string& messageId) {
  Writer w(dialect);
  // The null sequence leaves out the AppSequence, which this file writes only for Hello, Bye and
  // the two kinds of matches.
  w.open(w.ns().discoveryTo, w.action("Probe").c_str(), messageId, "", nullptr);
  w.raw("<wsd:Probe><wsd:Types>wprt:PrintDeviceType</wsd:Types></wsd:Probe>");
  return w.close();
}

std::string transferGet(Dialect dialect, const std::string& to,
                        const std::string& messageId) {
  Writer w(dialect);
  w.open(to.c_str(), kTransferGet, messageId, "", nullptr);
  return w.close();  // a Get has an empty body
}

std::string probeMatches(Dialect dialect, const Announcement& device,
                         const Sequence& sequence, const std::string& messageId,
                         const std::string& relatesTo) {
  return matches(dialect, "ProbeMatches", "ProbeMatch", device, sequence,
                 messageId, relatesTo);
}

std::string resolveMatches(Dialect dialect, const Announcement& device,
                           const Sequence& sequence,
                           const std::string& messageId,
                           const std::string& relatesTo) {
  return matches(dialect, "ResolveMatches", "ResolveMatch", device, sequence,
                 messageId, relatesTo);
}

std::string getResponse(Dialect dialect, const DeviceMetadata& m,
                        const std::string& endpoint,
                        const std::string& messageId,
                        const std::string& relatesTo) {
  Writer w(dialect);
  w.open(w.ns().anonymous, kTransferGetResponse, messageId, relatesTo, nullptr);
  getResponseBody(w, m, endpoint);
  return w.close();
}

ReplyTemplate ReplyTemplate::matches(Dialect dialect, const char* action,
                                     const char* element,
                                     const Announcement& device) {
  ReplyTemplate t;
  matchesTemplate(dialect, action, element, device, t.head_, t.body_);
  // Makes write() add an AppSequence. Its numbers belong to each reply, so they cannot be part of
  // the stored text.
  t.sequenced_ = true;
  return t;
}

ReplyTemplate ReplyTemplate::probeMatches(Dialect dialect,
                                          const Announcement& device) {
  return matches(dialect, "ProbeMatches", "ProbeMatch", device);
}

ReplyTemplate ReplyTemplate::resolveMatches(Dialect dialect,
                                            const Announcement& device) {
  return matches(dialect, "ResolveMatches", "ResolveMatch", device);
}

ReplyTemplate ReplyTemplate::getResponse(Dialect dialect,
                                         const DeviceMetadata& metadata,
                                         const std::string& endpoint) {
  ReplyTemplate t;
  Writer w(dialect);
  // Cut at the same place as the matches, so one write() serves both kinds. The metadata is fixed
  // in the body here, so a change to it needs a new template.
  w.openHead(w.ns().anonymous, kTransferGetResponse);
  t.head_ = w.take();
  w.closeHead();
  getResponseBody(w, metadata, endpoint);
  t.body_ = w.close();
  return t;
}

void ReplyTemplate::write(std::string& out, const std::string& messageId,
                          const std::string& relatesTo,
                          const Sequence& sequence) const {
  // `out` must not be the same string as `messageId` or `relatesTo`, which would be wiped before
  // being copied. Reusing one `out` for many replies usually saves allocations.
  out.clear();
  out += head_;
  writeIds(out, messageId, relatesTo, sequenced_ ? &sequence : nullptr);
  out += body_;
}

std::string newUuid() {
  // One generator per thread, so calls need no lock. It is seeded once, on the thread's first
  // call, from two draws that fill the upper and lower 32 bits.
  thread_local std::mt19937_64 random([] {
    std::random_device seed;
    return (static_cast<std::uint64_t>(seed()) << 32) ^ seed();
  }());
  std::uint64_t hi = random();
  std::uint64_t lo = random();
  // Replaces the top four bits of the third group, so 0xABCD becomes 0x4BCD.
  hi = (hi & ~0xF000ull) | 0x4000ull;                         // version 4
  // Sets the top two bits to binary 10, so the fourth group starts with 8, 9, a or b: 0xFFFF
  // becomes 0xBFFF.
  lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // variant 1
  // 32 hex digits, 4 hyphens and the terminating zero.
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx",
                static_cast<unsigned>(hi >> 32),
                static_cast<unsigned>((hi >> 16) & 0xFFFF),
                static_cast<unsigned>(hi & 0xFFFF),
                static_cast<unsigned>(lo >> 48),
                static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
  return text;
}

std::string newMessageId() { return "urn:uuid:" + newUuid(); }

std::string escapeXml(std::string_view value) {
  std::string out;
  // Enough when nothing needs escaping. The string grows by itself otherwise, as one "&" turns
  // into five characters.
  out.reserve(value.size());
  appendEscaped(out, value);
  return out;
}

}  // namespace varn::sorvhost::wsd
