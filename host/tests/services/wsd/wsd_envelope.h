// Test helpers for the WSD-Print tests: requests as the clients write them,
// and a look into a reply with libxml2's XPath.
#pragma once

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <memory>
#include <string>

#include "services/wsd/wsd_soap.h"

namespace varn::sorvhost::wsd::test {

// A request envelope of `dialect`: `action` is the tail after the
// discovery namespace ("Probe", "Resolve") or a whole URI, `body` the
// body's inside (prefixes soap, wsa, wsd, wsdp, wprt and wsx are declared).
inline std::string envelope(Dialect dialect, const std::string& action,
                            const std::string& messageId,
                            const std::string& body,
                            const std::string& to = std::string()) {
  const Namespaces& ns = namespacesOf(dialect);
  const std::string uri = action.find(':') != std::string::npos
                              ? action
                              : std::string(ns.discovery) + "/" + action;
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>") +
         "<soap:Envelope xmlns:soap=\"" + kSoapNamespace + "\" xmlns:wsa=\"" +
         ns.addressing + "\" xmlns:wsd=\"" + ns.discovery + "\" xmlns:wsdp=\"" +
         ns.devprof + "\" xmlns:wprt=\"" + kPrintNamespace + "\" xmlns:wsx=\"" +
         kMexNamespace + "\"><soap:Header><wsa:To>" +
         (to.empty() ? std::string(ns.discoveryTo) : to) +
         "</wsa:To><wsa:Action>" + uri + "</wsa:Action><wsa:MessageID>" +
         messageId + "</wsa:MessageID></soap:Header><soap:Body>" + body +
         "</soap:Body></soap:Envelope>";
}

// A parsed reply, queried by XPath with the prefixes of `dialect`.
class Reply {
 public:
  Reply(const std::string& xml, Dialect dialect)
      : doc_(xmlReadMemory(
            xml.data(), static_cast<int>(xml.size()), "reply.xml", nullptr,
            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)) {
    if (!doc_) return;
    context_.reset(xmlXPathNewContext(doc_.get()));
    const Namespaces& ns = namespacesOf(dialect);
    const std::pair<const char*, const char*> prefixes[] = {
        {"soap", kSoapNamespace},
        {"wsa", ns.addressing},
        {"wsd", ns.discovery},
        {"wsdp", ns.devprof},
        {"wsx", kMexNamespace},
        {"wprt", kPrintNamespace},
        {"pnpx", "http://schemas.microsoft.com/windows/pnpx/2005/10"}};
    for (const auto& [prefix, uri] : prefixes) {
      xmlXPathRegisterNs(context_.get(), BAD_CAST prefix, BAD_CAST uri);
    }
  }

  bool wellFormed() const { return doc_ != nullptr; }

  // The number of nodes `path` selects.
  int count(const std::string& path) const {
    if (!context_) return -1;
    Object result(
        xmlXPathEvalExpression(BAD_CAST path.c_str(), context_.get()));
    if (!result || result->type != XPATH_NODESET || !result->nodesetval) {
      return 0;
    }
    return result->nodesetval->nodeNr;
  }

  // The string value of `path` ("" when it selects nothing).
  std::string text(const std::string& path) const {
    if (!context_) return std::string();
    Object result(xmlXPathEvalExpression(
        BAD_CAST("string(" + path + ")").c_str(), context_.get()));
    if (!result || result->type != XPATH_STRING || !result->stringval) {
      return std::string();
    }
    return reinterpret_cast<const char*>(result->stringval);
  }

 private:
  struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
  };
  struct ContextFree {
    void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
  };
  struct ObjectFree {
    void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
  };
  using Object = std::unique_ptr<xmlXPathObject, ObjectFree>;
  std::unique_ptr<xmlDoc, DocFree> doc_;
  std::unique_ptr<xmlXPathContext, ContextFree> context_;
};

}  // namespace varn::sorvhost::wsd::test
