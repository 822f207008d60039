// The printer object: checks a request's header, then answers
// Get-Printer-Attributes from the view or applies Set-Printer-Attributes.
#include "services/ipp/ipp_printer.h"

#include <cups/array.h>
#include <cups/http.h>
#include <strings.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <set>

namespace varn::sorvhost::ipp {

namespace {

// text(127) of RFC 8011 for printer-location and printer-info.
constexpr std::size_t kMaxText = 127;
// prtAlertDescription of RFC 3805.
constexpr std::size_t kMaxAlertDescription = 255;

constexpr std::array<ipp_op_t, 2> kOperations = {IPP_OP_GET_PRINTER_ATTRIBUTES,
                                                 IPP_OP_SET_PRINTER_ATTRIBUTES};

// The names this printer serves itself; an integer of the back end with
// one of these names is left out.
const std::set<std::string>& ownNames() {
  static const std::set<std::string> names = {
      "charset-configured",
      "charset-supported",
      "compression-supported",
      "document-format-default",
      "document-format-supported",
      "generated-natural-language-supported",
      "ipp-versions-supported",
      "media-col-default",
      "natural-language-configured",
      "operations-supported",
      "pdl-override-supported",
      "printer-alert",
      "printer-alert-description",
      "printer-info",
      "printer-is-accepting-jobs",
      "printer-location",
      "printer-make-and-model",
      "printer-more-info",
      "printer-name",
      "printer-settable-attributes-supported",
      "printer-state",
      "printer-state-message",
      "printer-state-reasons",
      "printer-up-time",
      "printer-uri-supported",
      "printer-uuid",
      "queued-job-count",
      "uri-authentication-supported",
      "uri-security-supported",
      // Operation attributes of every message.
      "attributes-charset",
      "attributes-natural-language",
      "printer-uri",
      "requested-attributes",
      "status-message",
  };
  return names;
}

bool servedInteger(const std::string& name) {
  return isAttributeName(name) && ownNames().count(name) == 0;
}

// The requested-attributes of a Get-Printer-Attributes; all when null.
class Requested {
 public:
  explicit Requested(ipp_t* request)
      : names_(ippCreateRequestedArray(request)) {}
  ~Requested() { cupsArrayDelete(names_); }
  Requested(const Requested&) = delete;
  Requested& operator=(const Requested&) = delete;

  bool wants(const char* name) const {
    return names_ == nullptr ||
           cupsArrayFind(names_, const_cast<char*>(name)) != nullptr;
  }

  // The names as libcups took them (sorted, each once); null for all.
  cups_array_t* names() const { return names_; }

 private:
  cups_array_t* names_;
};

void addText(ipp_t* response, const Requested& wanted, ipp_tag_t tag,
             const char* name, const std::string& value) {
  if (wanted.wants(name)) {
    ippAddString(response, IPP_TAG_PRINTER, tag, name, nullptr, value.c_str());
  }
}

void addTexts(ipp_t* response, const Requested& wanted, ipp_tag_t tag,
              const char* name, const std::vector<std::string>& values) {
  if (!wanted.wants(name) || values.empty()) return;
  std::vector<const char*> texts;
  for (const std::string& value : values) texts.push_back(value.c_str());
  ippAddStrings(response, IPP_TAG_PRINTER, tag, name,
                static_cast<int>(texts.size()), nullptr, texts.data());
}

void addInteger(ipp_t* response, const Requested& wanted, ipp_tag_t tag,
                const char* name, int value) {
  if (wanted.wants(name)) {
    ippAddInteger(response, IPP_TAG_PRINTER, tag, name, value);
  }
}

std::string alertText(const IppAlert& alert, std::size_t row) {
  return "code=other;index=" + std::to_string(row) +
         ";severity=" + (alert.critical ? "critical" : "warning") +
         ";training=" + trainingKeyword(alert.trainingCode) +
         ";group=" + groupKeyword(alert.groupCode) +
         ";groupindex=-1;location=-2;time=0";
}

void addPrinterAttributes(ipp_t* response, ipp_t* request,
                          const IppPrinterView& view) {
  const Requested wanted(request);
  std::vector<std::string> uris, security, authentication;
  for (const auto& [uri, scheme] : view.uris) {
    uris.push_back(uri);
    security.push_back(scheme);
    authentication.push_back("basic");
  }
  addTexts(response, wanted, IPP_TAG_URI, "printer-uri-supported", uris);
  addTexts(response, wanted, IPP_TAG_KEYWORD, "uri-security-supported",
           security);
  addTexts(response, wanted, IPP_TAG_KEYWORD, "uri-authentication-supported",
           authentication);
  addText(response, wanted, IPP_TAG_NAME, "printer-name", view.name);
  addText(response, wanted, IPP_TAG_TEXT, "printer-location", view.location);
  addText(response, wanted, IPP_TAG_TEXT, "printer-info", view.info);
  addText(response, wanted, IPP_TAG_TEXT, "printer-make-and-model",
          view.makeAndModel);
  addText(response, wanted, IPP_TAG_URI, "printer-more-info", view.moreInfo);
  if (!view.uuid.empty()) {
    addText(response, wanted, IPP_TAG_URI, "printer-uuid", view.uuid);
  }

  bool stopped = false;
  std::vector<std::string> reasons, alerts, descriptions;
  for (std::size_t i = 0; i < view.alerts.size(); ++i) {
    const IppAlert& alert = view.alerts[i];
    stopped = stopped || alert.critical;
    const std::string reason =
        reasonOfAlert(alert) + (alert.critical ? "-error" : "-warning");
    bool known = false;
    for (const std::string& r : reasons) known = known || r == reason;
    if (!known) reasons.push_back(reason);
    alerts.push_back(alertText(alert, i + 1));
    descriptions.push_back(cutUtf8(alert.description, kMaxAlertDescription));
  }
  if (reasons.empty()) reasons.push_back("none");
  addInteger(response, wanted, IPP_TAG_ENUM, "printer-state",
             stopped ? IPP_PSTATE_STOPPED : IPP_PSTATE_IDLE);
  addTexts(response, wanted, IPP_TAG_KEYWORD, "printer-state-reasons", reasons);
  if (!descriptions.empty()) {
    addText(response, wanted, IPP_TAG_TEXT, "printer-state-message",
            descriptions.front());
  }
  if (wanted.wants("printer-alert") && !alerts.empty()) {
    ipp_attribute_t* attribute =
        ippAddOctetString(response, IPP_TAG_PRINTER, "printer-alert",
                          alerts[0].data(), static_cast<int>(alerts[0].size()));
    for (std::size_t i = 1; i < alerts.size(); ++i) {
      ippSetOctetString(response, &attribute, static_cast<int>(i),
                        alerts[i].data(), static_cast<int>(alerts[i].size()));
    }
  }
  addTexts(response, wanted, IPP_TAG_TEXT, "printer-alert-description",
           descriptions);

  addInteger(response, wanted, IPP_TAG_INTEGER, "printer-up-time", view.upTime);
  if (wanted.wants("printer-is-accepting-jobs")) {
    ippAddBoolean(response, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 0);
  }
  addInteger(response, wanted, IPP_TAG_INTEGER, "queued-job-count", 0);
  if (wanted.wants("operations-supported")) {
    std::array<int, kOperations.size()> codes{};
    for (std::size_t i = 0; i < kOperations.size(); ++i)
      codes[i] = kOperations[i];
    ippAddIntegers(response, IPP_TAG_PRINTER, IPP_TAG_ENUM,
                   "operations-supported", static_cast<int>(codes.size()),
                   codes.data());
  }
  addTexts(response, wanted, IPP_TAG_KEYWORD, "ipp-versions-supported",
           {"1.1", "2.0"});
  addText(response, wanted, IPP_TAG_CHARSET, "charset-configured", "utf-8");
  addTexts(response, wanted, IPP_TAG_CHARSET, "charset-supported",
           {"utf-8", "us-ascii"});
  addText(response, wanted, IPP_TAG_LANGUAGE, "natural-language-configured",
          "en");
  addText(response, wanted, IPP_TAG_LANGUAGE,
          "generated-natural-language-supported", "en");
  addText(response, wanted, IPP_TAG_KEYWORD, "compression-supported", "none");
  addText(response, wanted, IPP_TAG_MIMETYPE, "document-format-default",
          "application/octet-stream");
  addText(response, wanted, IPP_TAG_MIMETYPE, "document-format-supported",
          "application/octet-stream");
  addText(response, wanted, IPP_TAG_KEYWORD, "pdl-override-supported",
          "not-attempted");
  if (wanted.wants("media-col-default")) {
    // ISO A4, in hundredths of a millimetre.
    ipp_t* size = ippNew();
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", 21000);
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", 29700);
    ipp_t* media = ippNew();
    ippAddCollection(media, IPP_TAG_ZERO, "media-size", size);
    ippDelete(size);
    ippAddCollection(response, IPP_TAG_PRINTER, "media-col-default", media);
    ippDelete(media);
  }

  std::vector<std::string> settable = {"printer-info", "printer-location"};
  for (const auto& [name, value] : view.integers) {
    if (!servedInteger(name)) continue;
    settable.push_back(name);
    addInteger(response, wanted, IPP_TAG_INTEGER, name.c_str(), value);
  }
  addTexts(response, wanted, IPP_TAG_KEYWORD,
           "printer-settable-attributes-supported", settable);
}

bool isPrintable(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return cutUtf8(text, text.size()).size() == text.size();
}

// The printer group's attributes of a Set-Printer-Attributes, checked.
// Each one refused is added to `refused`.
ipp_status_t checkChange(ipp_t* request, const IppPrinterView& view,
                         IppChange& change,
                         std::vector<ipp_attribute_t*>& refused) {
  ipp_status_t status = IPP_STATUS_OK;
  std::set<std::string> seen;
  const auto refuse = [&](ipp_attribute_t* attribute, ipp_status_t why) {
    refused.push_back(attribute);
    if (status == IPP_STATUS_OK) status = why;
  };
  for (ipp_attribute_t* a = ippFirstAttribute(request); a != nullptr;
       a = ippNextAttribute(request)) {
    if (ippGetGroupTag(a) != IPP_TAG_PRINTER || ippGetName(a) == nullptr) {
      continue;
    }
    const std::string name = ippGetName(a);
    if (!seen.insert(name).second) return IPP_STATUS_ERROR_BAD_REQUEST;
    const ipp_tag_t tag = ippGetValueTag(a);
    if (name == "printer-location" || name == "printer-info") {
      const char* text = ippGetString(a, 0, nullptr);
      if ((tag != IPP_TAG_TEXT && tag != IPP_TAG_TEXTLANG) ||
          ippGetCount(a) != 1 || text == nullptr) {
        refuse(a, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES);
      } else if (std::strlen(text) > kMaxText) {
        refuse(a, IPP_STATUS_ERROR_REQUEST_VALUE);
      } else if (!isPrintable(text)) {
        refuse(a, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES);
      } else if (name == "printer-location") {
        change.location = text;
      } else {
        change.info = text;
      }
    } else if (view.integers.count(name) != 0 && servedInteger(name)) {
      if (tag != IPP_TAG_INTEGER || ippGetCount(a) != 1) {
        refuse(a, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES);
      } else {
        change.integers.emplace_back(name, ippGetInteger(a, 0));
      }
    } else {
      refuse(a, IPP_STATUS_ERROR_ATTRIBUTES_NOT_SETTABLE);
    }
  }
  if (status == IPP_STATUS_OK && seen.empty()) {
    return IPP_STATUS_ERROR_BAD_REQUEST;
  }
  return status;
}

void setStatus(ipp_t* response, ipp_status_t status, const char* message) {
  ippSetStatusCode(response, status);
  if (message != nullptr) {
    ippAddString(response, IPP_TAG_OPERATION, IPP_TAG_TEXT, "status-message",
                 nullptr, message);
  }
}

// The checks of every request (RFC 8011 4.1.8 and 4.1.4): the version,
// the first two attributes, the charset and the printer's URI. OK, or
// the status to answer with and its message.
ipp_status_t checkHeader(ipp_t* request, const char*& message) {
  int minor = 0;
  const int major = ippGetVersion(request, &minor);
  if (major != 1 && major != 2) {
    message = "IPP/1.x and IPP/2.x only";
    return IPP_STATUS_ERROR_VERSION_NOT_SUPPORTED;
  }
  if (ippGetRequestId(request) <= 0) {
    message = "request-id must be positive";
    return IPP_STATUS_ERROR_BAD_REQUEST;
  }
  ipp_attribute_t* charset = ippFirstAttribute(request);
  ipp_attribute_t* language = ippNextAttribute(request);
  const auto is = [](ipp_attribute_t* a, const char* name, ipp_tag_t tag) {
    return a != nullptr && ippGetGroupTag(a) == IPP_TAG_OPERATION &&
           ippGetName(a) != nullptr && std::strcmp(ippGetName(a), name) == 0 &&
           ippGetValueTag(a) == tag && ippGetCount(a) == 1;
  };
  if (!is(charset, "attributes-charset", IPP_TAG_CHARSET) ||
      !is(language, "attributes-natural-language", IPP_TAG_LANGUAGE)) {
    message =
        "attributes-charset and attributes-natural-language must come "
        "first";
    return IPP_STATUS_ERROR_BAD_REQUEST;
  }
  const char* name = ippGetString(charset, 0, nullptr);
  if (name == nullptr ||
      (strcasecmp(name, "utf-8") != 0 && strcasecmp(name, "us-ascii") != 0)) {
    message = "charsets utf-8 and us-ascii only";
    return IPP_STATUS_ERROR_CHARSET;
  }
  ipp_attribute_t* uri = ippFindAttribute(request, "printer-uri", IPP_TAG_URI);
  if (uri == nullptr || ippGetGroupTag(uri) != IPP_TAG_OPERATION ||
      ippGetCount(uri) != 1) {
    message = "printer-uri is missing";
    return IPP_STATUS_ERROR_BAD_REQUEST;
  }
  char scheme[32], user[256], host[256], resource[1024];
  int port = 0;
  const char* text = ippGetString(uri, 0, nullptr);
  if (text == nullptr ||
      httpSeparateURI(HTTP_URI_CODING_ALL, text, scheme, sizeof scheme, user,
                      sizeof user, host, sizeof host, &port, resource,
                      sizeof resource) < HTTP_URI_STATUS_OK ||
      (std::strcmp(scheme, "ipp") != 0 && std::strcmp(scheme, "ipps") != 0)) {
    message = "printer-uri is not an ipp or ipps URI";
    return IPP_STATUS_ERROR_BAD_REQUEST;
  }
  if (std::strcmp(resource, kPrinterPath) != 0) {
    message = "no such printer: the printer is /ipp/print";
    return IPP_STATUS_ERROR_NOT_FOUND;
  }
  return IPP_STATUS_OK;
}

// Appends `text` with its length, so that no two lists of fields give one
// key.
void field(std::string& key, const std::string& text) {
  key += std::to_string(text.size());
  key += ':';
  key += text;
}

// What an answer to Get-Printer-Attributes is made of, as one text; empty
// for any other request and for one whose header is refused.
std::string answerKey(ipp_t* request, const IppPrinterView& view) {
  const char* message = nullptr;
  if (ippGetOperation(request) != IPP_OP_GET_PRINTER_ATTRIBUTES ||
      checkHeader(request, message) != IPP_STATUS_OK) {
    return std::string();
  }
  std::string key;
  int minor = 0;
  const int major = ippGetVersion(request, &minor);
  field(key, std::to_string(major) + "." + std::to_string(minor));
  ipp_attribute_t* charset = ippFirstAttribute(request);
  ipp_attribute_t* language = ippNextAttribute(request);
  field(key, ippGetString(charset, 0, nullptr));
  field(key, ippGetString(language, 0, nullptr));
  // The names the answer serves, not the request's attributes: libcups
  // picks among several requested-attributes and names them in any case.
  const Requested wanted(request);
  if (wanted.names() == nullptr) {
    key += '*';
  } else {
    for (auto* name = static_cast<const char*>(cupsArrayFirst(wanted.names()));
         name != nullptr;
         name = static_cast<const char*>(cupsArrayNext(wanted.names()))) {
      field(key, name);
    }
  }
  key += '|';
  for (const std::string* text : {&view.name, &view.location, &view.info,
                                  &view.makeAndModel, &view.moreInfo}) {
    field(key, *text);
  }
  for (const auto& [uri, security] : view.uris) {
    field(key, uri);
    field(key, security);
  }
  field(key, std::to_string(view.upTime));
  for (const IppAlert& alert : view.alerts) {
    field(key, std::to_string(alert.critical) + "," +
                   std::to_string(alert.trainingCode) + "," +
                   std::to_string(alert.groupCode));
    field(key, alert.description);
  }
  key += '|';
  for (const auto& [name, value] : view.integers) {
    field(key, name);
    field(key, std::to_string(value));
  }
  return key;
}

}  // namespace

std::string IppAnswerCache::answer(ipp_t* request, const IppCaller& caller,
                                   const IppPrinterView& view,
                                   const IppApply& apply) {
  const std::string key = answerKey(request, view);
  std::string bytes;
  if (!key.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = answers_.find(key);
    if (found != answers_.end()) bytes = found->second;
  }
  if (bytes.empty()) {
    const IppMessage response = answerRequest(request, caller, view, apply);
    bytes = encodeIpp(response.get());
    std::lock_guard<std::mutex> lock(mutex_);
    ++made_;
    if (!key.empty() && !bytes.empty() &&
        ippGetStatusCode(response.get()) == IPP_STATUS_OK) {
      if (answers_.size() >= capacity_) answers_.clear();
      answers_.emplace(key, bytes);
    }
    return bytes;
  }
  // The request's ID: octets 4 to 7 of the message.
  const std::uint32_t id = static_cast<std::uint32_t>(ippGetRequestId(request));
  for (int i = 0; i < 4; ++i) {
    bytes[4 + i] = static_cast<char>((id >> (24 - 8 * i)) & 0xFF);
  }
  return bytes;
}

std::size_t IppAnswerCache::made() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return made_;
}

bool needsCredentials(ipp_t* request) {
  return ippGetOperation(request) == IPP_OP_SET_PRINTER_ATTRIBUTES;
}

IppMessage answerRequest(ipp_t* request, const IppCaller& caller,
                         const IppPrinterView& view, const IppApply& apply) {
  IppMessage response(ippNewResponse(request));
  const char* message = nullptr;
  const ipp_status_t header = checkHeader(request, message);
  if (header != IPP_STATUS_OK) {
    setStatus(response.get(), header, message);
    return response;
  }
  switch (ippGetOperation(request)) {
    case IPP_OP_GET_PRINTER_ATTRIBUTES:
      addPrinterAttributes(response.get(), request, view);
      setStatus(response.get(), IPP_STATUS_OK, nullptr);
      return response;
    case IPP_OP_SET_PRINTER_ATTRIBUTES: {
      if (!caller.authenticated) {
        setStatus(response.get(), IPP_STATUS_ERROR_NOT_AUTHORIZED,
                  "Set-Printer-Attributes needs the admin's credentials");
        return response;
      }
      IppChange change;
      std::vector<ipp_attribute_t*> refused;
      const ipp_status_t status = checkChange(request, view, change, refused);
      if (status != IPP_STATUS_OK) {
        setStatus(response.get(), status, "nothing was changed");
        // Named in the unsupported group, after the operation group as
        // groups go in order, with the out-of-band value "unsupported":
        // the client's values are not echoed.
        for (ipp_attribute_t* attribute : refused) {
          const char* name = ippGetName(attribute);
          if (name != nullptr && isAttributeName(name)) {
            ippAddOutOfBand(response.get(), IPP_TAG_UNSUPPORTED_GROUP,
                            IPP_TAG_UNSUPPORTED_VALUE, name);
          }
        }
        return response;
      }
      try {
        apply(change);
      } catch (const std::exception&) {
        setStatus(response.get(), IPP_STATUS_ERROR_INTERNAL,
                  "the printer could not store the change");
        return response;
      }
      setStatus(response.get(), IPP_STATUS_OK, nullptr);
      return response;
    }
    default:
      setStatus(response.get(), IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED,
                "this printer answers Get-Printer-Attributes and "
                "Set-Printer-Attributes only");
      return response;
  }
}

std::string reasonOfAlert(const IppAlert& alert) {
  switch (alert.groupCode) {
    case 6:
      return "cover-open";
    case 8:
      return alert.critical ? "media-empty" : "media-low";
    case 9:
      return alert.critical ? "output-area-full" : "output-area-almost-full";
    case 11:
      return alert.critical ? "marker-supply-empty" : "marker-supply-low";
    case 13:
      return "media-jam";
    case 15:
      return "interpreter-resource-unavailable";
    default:
      return "other";
  }
}

std::string trainingKeyword(int code) {
  static const std::array<const char*, 8> names = {
      "",        "other",        "unknown",    "untrained",
      "trained", "fieldService", "management", "noInterventionRequired"};
  return code >= 1 && code < static_cast<int>(names.size()) ? names[code]
                                                            : "other";
}

std::string groupKeyword(int code) {
  static const std::array<const char*, 19> low = {
      "",
      "other",
      "unknown",
      "hostResourcesMIBStorageTable",
      "hostResourcesMIBDeviceTable",
      "generalPrinter",
      "cover",
      "localization",
      "input",
      "output",
      "marker",
      "markerSupplies",
      "markerColorant",
      "mediaPath",
      "channel",
      "interpreter",
      "consoleDisplayBuffer",
      "consoleLights",
      "alert"};
  static const std::array<const char*, 4> finisher = {
      "finDevice", "finSupply", "finSupplyMediaInput", "finAttribute"};
  if (code >= 1 && code < static_cast<int>(low.size())) return low[code];
  if (code >= 30 && code < 34) return finisher[code - 30];
  return "other";
}

bool isAttributeName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name[0] < 'a' || name[0] > 'z') {
    return false;
  }
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string cutUtf8(const std::string& text, std::size_t octets) {
  std::size_t end = 0;
  while (end < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[end]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || end + length > text.size() || end + length > octets) {
      break;
    }
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[end + k]) & 0xC0) != 0x80) {
        length = 0;
      }
    }
    if (length == 0) break;
    end += length;
  }
  return text.substr(0, end);
}

}  // namespace varn::sorvhost::ipp
