// The one way the responder reads XML: libxml2's parser without network
// access, without entity substitution, and without any document type
// declaration (a document with one is refused before it is parsed, so no
// entity is ever declared), either into a tree (parseXml) or as a stream of
// events (readXml), which builds nothing. Any thread.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace varn::sorvhost::wsd {

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

// The parsed document, or null with the reason in `why` (when given): larger
// than `limit`, a document type declaration, or not well-formed.
XmlDoc parseXml(std::string_view bytes, std::size_t limit, std::string* why);

// What readXml() reports, in document order, as libxml2's SAX2 gives it:
// an element's local name, prefix and namespace URI (null when it has
// none), the namespaces it declares (prefix, URI pairs; a null prefix is
// the default namespace) and its attributes (local name, prefix, URI, value
// start, value end; a value's "&" arrives as "&#38;"); its end; and its
// character data (text, CDATA and white space alike). The strings live until
// readXml() returns. A member may raise; the read stops and readXml()
// raises it again.
class XmlEvents {
 public:
  virtual ~XmlEvents() = default;
  virtual void start(const xmlChar* local, const xmlChar* prefix,
                     const xmlChar* uri, int namespaceCount,
                     const xmlChar** namespaces, int attributeCount,
                     const xmlChar** attributes) = 0;
  virtual void end() = 0;
  // `verbatim`: the data are the document's own bytes, as they stand in
  // it (not a reference's replacement, a CDATA section or a conversion
  // from another encoding).
  virtual void text(const xmlChar* chars, int length, bool verbatim) = 0;
};

// Reads `bytes` into `events`; false with the reason in `why` (when given)
// for exactly what parseXml() refuses, with its reason. What `events` was
// told before a refusal means nothing.
bool readXml(std::string_view bytes, std::size_t limit, XmlEvents& events,
             std::string* why);

// Element helpers: `ns` null means "any namespace".
bool isElement(const xmlNode* node, const char* ns, const char* local);
const xmlNode* childElement(const xmlNode* parent, const char* ns,
                            const char* local);
// The text of an element, surrounding white space removed.
std::string elementText(const xmlNode* node);

// Makes libxml2 ready for use from several threads; parseXml() calls it.
void initXml();

}  // namespace varn::sorvhost::wsd
