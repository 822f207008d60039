// The responder's envelopes against the schemas' structure (schema/*.xsd,
// written for these tests): the GetResponse in both dialects, the print
// service's answers and the faults. A hand-spoiled message beside each
// shows the schema would catch the slip.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include <memory>
#include <string>

#include "services/wsd/wsd_messages.h"
#include "services/wsd/wsd_print.h"
#include "services/wsd/wsd_soap.h"

namespace varn::sorvhost::wsd {
namespace {

// Loads an XML Schema with libxml2 and runs envelopes, held as plain strings, through it. One
// Schema object is parsed at the start of the test and must have loaded before valid() is called;
// each call then parses one string and validates the tree. Builders such as getResponse(),
// printerElements() and fault() supply good messages, and spoiled() makes a bad one by changing a
// single spot in a good one. The test repeats all this per dialect and compares the verdict with
// the expected one.
struct SchemaFree {
  void operator()(xmlSchema* s) const { xmlSchemaFree(s); }
};
// libxml2 allocates the tree, so unique_ptr needs this deleter; a plain delete would be undefined
// behaviour.
struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

// Collects the validator's messages.
void collect(void* into, const xmlError* error) {
  // Appending a null char pointer to a std::string is undefined, so a record without text is
  // skipped.
  if (error && error->message) {
    *static_cast<std::string*>(into) += error->message;
  }
}

class Schema {
 public:
  // Never throws on a bad or absent schema: schema_ stays null and the reasons gather in problems_
  // for the test to print.
  Schema() {
    const std::string path = std::string(WSD_SCHEMA_DIR) + "/envelope.xsd";
    xmlSchemaParserCtxt* parser = xmlSchemaNewParserCtxt(path.c_str());
    // The lambda captures nothing, so it converts to the C callback type; the string to fill
    // travels as the context pointer. Set before xmlSchemaParse(), or its errors would miss
    // problems_.
    xmlSchemaSetParserStructuredErrors(
        parser, [](void* into, xmlErrorPtr e) { collect(into, e); },
        &problems_);
    schema_.reset(xmlSchemaParse(parser));
    xmlSchemaFreeParserCtxt(parser);
  }
  // valid() uses schema_ unchecked, so this has to be asserted first.
  bool loaded() const { return schema_ != nullptr; }
  const std::string& problems() const { return problems_; }

  // Whether `xml` is valid; the validator's messages in `why`.
  bool valid(const std::string& xml, std::string& why) const {
    why.clear();
    // Without a recover option the parser returns null for malformed text. NONET forbids network
    // fetches, and the other two flags keep parser messages off stderr.
    std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(
        xml.data(), static_cast<int>(xml.size()), "message.xml", nullptr,
        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
      why = "not well-formed";
      return false;
    }
    // A fresh context per call leaves the parsed schema unchanged, so one const Schema serves many
    // messages.
    xmlSchemaValidCtxt* context = xmlSchemaNewValidCtxt(schema_.get());
    xmlSchemaSetValidStructuredErrors(
        context, [](void* into, xmlErrorPtr e) { collect(into, e); }, &why);
    const int result = xmlSchemaValidateDoc(context, doc.get());
    xmlSchemaFreeValidCtxt(context);
    // libxml2 gives 0 for valid, a positive code for invalid and -1 for an internal error; the
    // last two both become false.
    return result == 0;
  }

 private:
  std::unique_ptr<xmlSchema, SchemaFree> schema_;
  std::string problems_;
};

DeviceMetadata metadata() {
  DeviceMetadata m;
  m.friendlyName = "Hall printer";
  m.firmwareVersion = "4.2";
  m.serialNumber = "SN-1";
  m.manufacturer = "sorv";
  m.manufacturerUrl = "http://example.org/";
  m.modelName = "sorv-host";
  m.modelNumber = "7";
  m.modelUrl = "http://example.org/model";
  m.presentationUrl = "http://198.18.0.1/";
  m.printServiceAddress = "http://198.18.0.1:5357/wsd/print";
  m.printServiceId = "urn:sorv-host:wsd:print-service";
  return m;
}

// Also part of the text spoiled() searches for, so it must be the endpoint passed to
// getResponse().
constexpr const char* kEndpoint =
    "urn:uuid:00000000-0000-4000-8000-000000000001";

Message request(Dialect dialect, const std::string& action) {
  Message m;
  m.dialect = dialect;
  m.actionUri = action;
  m.messageId = "urn:uuid:00000000-0000-4000-8000-000000000002";
  return m;
}

// `xml` with `what` replaced by `with` (once; the case fails when `what` is
// not in it).
std::string spoiled(std::string xml, const std::string& what,
                    const std::string& with) {
  const auto at = xml.find(what);
  if (at == std::string::npos) return std::string();
  return xml.replace(at, what.size(), with);
}

// Valid messages show the schema accepts what is written; the spoiled ones show it is not simply
// accepting everything.
TEST(WsdSchemaTest, EveryAnswerIsValidInBothDialectsAndSpoiledOnesAreNot) {
  const Schema schema;
  ASSERT_TRUE(schema.loaded()) << schema.problems();
  // These facts must yield a PrinterState of Stopped, because the last case replaces that very
  // text.
  PrinterFacts facts;
  facts.location = "Print room 2";
  facts.info = "Mono laser";
  facts.alerts = {{false, 8, "Tray 2 is low on paper"},
                  {true, 10, "Fuser unit failure"}};
  for (Dialect dialect : {Dialect::kApril2005, Dialect::kV11}) {
    const bool v11 = dialect == Dialect::kV11;
    SCOPED_TRACE(v11 ? "DPWS 1.1" : "April 2005");
    Message get = request(dialect, kGetPrinterElements);
    // The fourth name is from a foreign namespace; the answer has to stay valid with it in the
    // request.
    get.requestedElements = {{kPrintNamespace, "PrinterDescription"},
                             {kPrintNamespace, "PrinterConfiguration"},
                             {kPrintNamespace, "PrinterStatus"},
                             {"urn:x", "Other"}};
    const std::string response =
        getResponse(dialect, metadata(), kEndpoint, "urn:uuid:m", "urn:uuid:r");
    const std::string elements =
        printerElements(get, "Hall printer", facts, 1798238697, "urn:uuid:m");
    unsigned status = 0;
    struct Case {
      const char* name;
      std::string xml;
      bool valid;
    };
    // The closing bracket keeps this from matching "</wsdp:Hosted>". Replacing it with a ServiceId
    // plus itself puts the extra element last inside the host.
    const std::string hostEnd = "</wsdp:Host>";
    // The ServiceId slip is reversed between dialects: 1.1 gets one added, April 2005 loses the
    // one it has. The removal names kEndpoint, so it hits the host's id and not the print
    // service's, which is a different URN.
    const Case cases[] = {
        {"GetResponse", response, true},
        {"GetMetadata of the print service",
         getMetadataResponse(dialect, metadata(), kEndpoint, "urn:uuid:m",
                             "urn:uuid:r"),
         true},
        {"GetPrinterElements", elements, true},
        {"ActionNotSupported",
         fault(Fault::kActionNotSupported, request(dialect, "urn:x"),
               "urn:uuid:m", status),
         true},
        {"DestinationUnreachable",
         fault(Fault::kDestinationUnreachable, get, "urn:uuid:m", status),
         true},
        {"ServerErrorNotAcceptingJobs",
         fault(Fault::kNotAcceptingJobs, get, "urn:uuid:m", status), true},
        {"a refused Subscribe",
         fault(Fault::kSubscriptionRefused, get, "urn:uuid:m", status), true},
        // The slips the schemas are there for.
        {v11 ? "a ServiceId in the host" : "the host without its ServiceId",
         v11 ? spoiled(response, hostEnd,
                       "<wsdp:ServiceId>" + std::string(kEndpoint) +
                           "</wsdp:ServiceId>" + hostEnd)
             : spoiled(response,
                       "<wsdp:ServiceId>" + std::string(kEndpoint) +
                           "</wsdp:ServiceId>",
                       ""),
         false},
        {"a Hosted without Types",
         spoiled(response, "<wsdp:Types>wprt:PrinterServiceType</wsdp:Types>",
                 ""),
         false},
        {"a state WS-Print does not name",
         spoiled(elements, "<wprt:PrinterState>Stopped",
                 "<wprt:PrinterState>Broken"),
         false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // An empty string is what spoiled() returns when its text was not found. It would also fail
      // to parse, so without this check a case expecting false would pass for the wrong reason.
      ASSERT_FALSE(c.xml.empty());
      std::string why;
      EXPECT_EQ(schema.valid(c.xml, why), c.valid) << why << "\n" << c.xml;
    }
  }
}

}  // namespace
}  // namespace varn::sorvhost::wsd
