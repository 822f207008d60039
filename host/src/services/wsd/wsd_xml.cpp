// libxml2, set up once and used with the safe options only.
#include "services/wsd/wsd_xml.h"

#include <libxml/parser.h>

#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

namespace varn::sorvhost::wsd {

namespace {

const char* chars(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

// No XML_PARSE_NOENT (entities are not substituted), no DTD loading or
// validation; COMPACT keeps short texts in their nodes.
constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR |
                         XML_PARSE_NOWARNING | XML_PARSE_NOCDATA |
                         XML_PARSE_COMPACT;

struct ContextFree {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};
using Context = std::unique_ptr<xmlParserCtxt, ContextFree>;

// The checks both reads make before parsing.
bool admissible(std::string_view bytes, std::size_t limit, std::string* why) {
  const auto fail = [why](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  if (bytes.size() > limit) return fail("larger than the limit");
  // The keyword is case-sensitive in XML.
  if (bytes.find("<!DOCTYPE") != std::string_view::npos) {
    return fail("a document type declaration");
  }
  return true;
}

// The streaming read of this thread: its events, and the first exception
// one of them raised.
struct Stream {
  xmlParserCtxt* context = nullptr;
  XmlEvents* events = nullptr;
  std::exception_ptr raised;
  bool doctype = false;
};
thread_local Stream stream;

void stop() {
  stream.raised = std::current_exception();
  xmlStopParser(stream.context);
}

void onStart(void*, const xmlChar* local, const xmlChar* prefix,
             const xmlChar* uri, int namespaceCount, const xmlChar** namespaces,
             int attributeCount, int, const xmlChar** attributes) {
  if (stream.raised) return;
  try {
    stream.events->start(local, prefix, uri, namespaceCount, namespaces,
                         attributeCount, attributes);
  } catch (...) {
    stop();
  }
}

void onEnd(void*, const xmlChar*, const xmlChar*, const xmlChar*) {
  if (stream.raised) return;
  try {
    stream.events->end();
  } catch (...) {
    stop();
  }
}

// Whether `text` lies in the document as read: the parser hands plain
// character data on in place, and everything else from buffers of its own.
bool inPlace(const xmlChar* text, int length) {
  const xmlParserInput* in = stream.context->input;
  return in && in->base && in->end && (!in->buf || !in->buf->encoder) &&
         text >= in->base && text + length <= in->end;
}

void onText(void*, const xmlChar* text, int length) {
  if (stream.raised) return;
  try {
    stream.events->text(text, length, inPlace(text, length));
  } catch (...) {
    stop();
  }
}

// A CDATA section's data are never taken as the document's own bytes.
void onCdata(void*, const xmlChar* text, int length) {
  if (stream.raised) return;
  try {
    stream.events->text(text, length, false);
  } catch (...) {
    stop();
  }
}

// A document type declaration that another encoding hid from admissible().
void onDoctype(void*, const xmlChar*, const xmlChar*, const xmlChar*) {
  stream.doctype = true;
}

}  // namespace

void initXml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

XmlDoc parseXml(std::string_view bytes, std::size_t limit, std::string* why) {
  initXml();
  const auto fail = [why](const char* reason) {
    if (why) *why = reason;
    return XmlDoc();
  };
  if (!admissible(bytes, limit, why)) return XmlDoc();
  // One parser context a thread, reset for each document: making one
  // (and its dictionary) anew is most of the cost of a small message.
  thread_local Context context(xmlNewParserCtxt());
  if (!context) return fail("out of memory");
  XmlDoc doc(xmlCtxtReadMemory(context.get(), bytes.data(),
                               static_cast<int>(bytes.size()), nullptr, nullptr,
                               kOptions));
  if (!doc) return fail("not well-formed XML");
  if (doc->intSubset || doc->extSubset) {
    return fail("a document type declaration");
  }
  return doc;
}

bool readXml(std::string_view bytes, std::size_t limit, XmlEvents& events,
             std::string* why) {
  initXml();
  if (!admissible(bytes, limit, why)) return false;
  // A context of its own (its handlers are these, not the tree's), kept for
  // the thread as parseXml() keeps its one.
  thread_local Context context([] {
    xmlParserCtxt* made = xmlNewParserCtxt();
    if (made && made->sax) {
      std::memset(made->sax, 0, sizeof *made->sax);
      made->sax->initialized = XML_SAX2_MAGIC;
      made->sax->startElementNs = onStart;
      made->sax->endElementNs = onEnd;
      made->sax->characters = onText;
      made->sax->ignorableWhitespace = onText;
      made->sax->cdataBlock = onCdata;
      made->sax->internalSubset = onDoctype;
    }
    return made;
  }());
  if (!context || !context->sax) {
    if (why) *why = "out of memory";
    return false;
  }
  stream = Stream{context.get(), &events, nullptr, false};
  // Nothing is built: the result is always null.
  xmlFreeDoc(xmlCtxtReadMemory(context.get(), bytes.data(),
                               static_cast<int>(bytes.size()), nullptr, nullptr,
                               kOptions));
  const Stream done = stream;
  stream = Stream{};
  if (done.raised) std::rethrow_exception(done.raised);
  // The tree read refuses such a document too: its reason is the one.
  if (done.doctype) {
    if (parseXml(bytes, limit, why) && why) {
      *why = "a document type declaration";
    }
    return false;
  }
  if (!context->wellFormed) {
    if (why) *why = "not well-formed XML";
    return false;
  }
  return true;
}

bool isElement(const xmlNode* node, const char* ns, const char* local) {
  if (!node || node->type != XML_ELEMENT_NODE ||
      std::strcmp(chars(node->name), local) != 0) {
    return false;
  }
  if (!ns) return true;
  return node->ns && node->ns->href &&
         std::strcmp(chars(node->ns->href), ns) == 0;
}

const xmlNode* childElement(const xmlNode* parent, const char* ns,
                            const char* local) {
  if (!parent) return nullptr;
  for (const xmlNode* n = parent->children; n; n = n->next) {
    if (isElement(n, ns, local)) return n;
  }
  return nullptr;
}

std::string elementText(const xmlNode* node) {
  std::string out;
  if (!node) return out;
  for (const xmlNode* n = node->children; n; n = n->next) {
    if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) &&
        n->content) {
      out += chars(n->content);
    }
  }
  const auto first = out.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const auto last = out.find_last_not_of(" \t\r\n");
  return out.substr(first, last - first + 1);
}

}  // namespace varn::sorvhost::wsd
