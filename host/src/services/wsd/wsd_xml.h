// The one way the responder reads XML: libxml2's tree parser without network
// access, without entity substitution, and without any document type
// declaration (a document with one is refused before it is parsed, so no
// entity is ever declared). Any thread.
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

// Element helpers: `ns` null means "any namespace".
bool isElement(const xmlNode* node, const char* ns, const char* local);
const xmlNode* childElement(const xmlNode* parent, const char* ns,
                            const char* local);
// The text of an element, surrounding white space removed.
std::string elementText(const xmlNode* node);

// Makes libxml2 ready for use from several threads; parseXml() calls it.
void initXml();

}  // namespace varn::sorvhost::wsd
