// libxml2, set up once and used with the safe options only.
#include "services/wsd/wsd_xml.h"

#include <libxml/parser.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace varn::sorvhost::wsd {

namespace {
const char* chars(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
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
  if (bytes.size() > limit) return fail("larger than the limit");
  // The keyword is case-sensitive in XML.
  if (bytes.find("<!DOCTYPE") != std::string_view::npos) {
    return fail("a document type declaration");
  }
  // No XML_PARSE_NOENT (entities are not substituted), no DTD loading or
  // validation; COMPACT keeps short texts in their nodes.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR |
                      XML_PARSE_NOWARNING | XML_PARSE_NOCDATA |
                      XML_PARSE_COMPACT;
  // One parser context a thread, reset for each document: making one
  // (and its dictionary) anew is most of the cost of a small message.
  struct ContextFree {
    void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
  };
  thread_local std::unique_ptr<xmlParserCtxt, ContextFree> context(
      xmlNewParserCtxt());
  if (!context) return fail("out of memory");
  XmlDoc doc(xmlCtxtReadMemory(context.get(), bytes.data(),
                               static_cast<int>(bytes.size()), nullptr, nullptr,
                               options));
  if (!doc) return fail("not well-formed XML");
  if (doc->intSubset || doc->extSubset) {
    return fail("a document type declaration");
  }
  return doc;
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
