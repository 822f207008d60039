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

#include "data/setting_limits.h"

namespace varn::sorvhost::ipp {

namespace {

// text(127) and name(127) of RFC 8011: printer-location, printer-info,
// printer-make-and-model, printer-name. Longer stored values are served
// cut at a character boundary.
constexpr std::size_t kMaxText = 127;
// The most a Set may store of a text the store has no limit for: the
// system group's, so that every text the printer sets is alike.
constexpr std::size_t kMaxStored = kSystemTextOctets;
// prtAlertDescription of RFC 3805.
constexpr std::size_t kMaxAlertDescription = 255;
// The one language the printer's own text is in, and the one charset it
// reads and writes.
constexpr const char* kLanguage = "en";
constexpr const char* kCharset = "utf-8";
// A4, the one medium the printer describes (media-col-default and the
// job template attributes of PWG 5100.12), in hundredths of a millimetre.
constexpr const char* kMedia = "iso_a4_210x297mm";
constexpr int kMediaWidth = 21000;
constexpr int kMediaHeight = 29700;

// Advertised as operations-supported; it has to agree with the cases of the switch in
// answerRequest().
constexpr std::array<ipp_op_t, 2> kOperations = {IPP_OP_GET_PRINTER_ATTRIBUTES,
                                                 IPP_OP_SET_PRINTER_ATTRIBUTES};

// The names this printer serves itself; an integer of the back end with
// one of these names is left out.
const std::set<std::string>& ownNames() {
  static const std::set<std::string> names = {
      "charset-configured",
      "charset-supported",
      "compression-supported",
      "finishings-default",
      "finishings-supported",
      "media-col-supported",
      "media-default",
      "media-size-supported",
      "media-supported",
      "orientation-requested-default",
      "orientation-requested-supported",
      "print-quality-default",
      "print-quality-supported",
      "sides-default",
      "sides-supported",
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

// Used both when integers are listed and when they are set, so the printer does not offer as
// settable a name that checkChange() would refuse.
bool servedInteger(const std::string& name) {
  return isAttributeName(name) && ownNames().count(name) == 0;
}

// The requested-attributes of a Get-Printer-Attributes; all when null.
class Requested {
 public:
  // The array belongs to this object and is freed in the destructor; copying is deleted because
  // two owners would free it twice.
  explicit Requested(ipp_t* request)
      : names_(ippCreateRequestedArray(request)) {}
  ~Requested() { cupsArrayDelete(names_); }
  Requested(const Requested&) = delete;
  Requested& operator=(const Requested&) = delete;

  bool wants(const char* name) const {
    // A null array stands for "all", so it must be tested before the search. The cast only
    // satisfies the parameter type of cupsArrayFind(); the name is not changed.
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

// A text or name from the store or the back end: valid whatever they hold,
// and within the attribute's limit.
void addStoredText(ipp_t* response, const Requested& wanted, ipp_tag_t tag,
                   const char* name, const std::string& value,
                   std::size_t octets = kMaxText) {
  addText(response, wanted, tag, name, servableText(value, octets));
}

void addTexts(ipp_t* response, const Requested& wanted, ipp_tag_t tag,
              const char* name, const std::vector<std::string>& values) {
  // An IPP attribute needs at least one value, so an empty list leaves the attribute out
  // altogether.
  if (!wanted.wants(name) || values.empty()) return;
  // These pointers lead into `values` and need to last only for the call, because libcups copies
  // the strings into the message.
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

// `row` counts from 1. A first alert that is not critical, with training code 4 and group code 8,
// gives
// "code=other;index=1;severity=warning;training=trained;group=input;groupindex=-1;location=-2;time=0".
std::string alertText(const IppAlert& alert, std::size_t row) {
  return "code=other;index=" + std::to_string(row) +
         ";severity=" + (alert.critical ? "critical" : "warning") +
         ";training=" + trainingKeyword(alert.trainingCode) +
         ";group=" + groupKeyword(alert.groupCode) +
         ";groupindex=-1;location=-2;time=0";
}

// The job template attributes of PWG 5100.12 that follow from what the
// printer is: its one medium, and no processing beyond it (one-sided, no
// finishing, portrait, normal quality). What the printer does not know of
// its device (colour, speed, resolution, output bins, copies beyond the
// back end's) is left out rather than made up.
void addJobTemplate(ipp_t* response, const Requested& wanted) {
  addText(response, wanted, IPP_TAG_KEYWORD, "media-default", kMedia);
  addText(response, wanted, IPP_TAG_KEYWORD, "media-supported", kMedia);
  addText(response, wanted, IPP_TAG_KEYWORD, "media-col-supported",
          "media-size");
  addText(response, wanted, IPP_TAG_KEYWORD, "sides-default", "one-sided");
  addText(response, wanted, IPP_TAG_KEYWORD, "sides-supported", "one-sided");
  addInteger(response, wanted, IPP_TAG_ENUM, "finishings-default",
             IPP_FINISHINGS_NONE);
  addInteger(response, wanted, IPP_TAG_ENUM, "finishings-supported",
             IPP_FINISHINGS_NONE);
  addInteger(response, wanted, IPP_TAG_ENUM, "orientation-requested-default",
             IPP_ORIENT_PORTRAIT);
  addInteger(response, wanted, IPP_TAG_ENUM, "orientation-requested-supported",
             IPP_ORIENT_PORTRAIT);
  addInteger(response, wanted, IPP_TAG_ENUM, "print-quality-default",
             IPP_QUALITY_NORMAL);
  addInteger(response, wanted, IPP_TAG_ENUM, "print-quality-supported",
             IPP_QUALITY_NORMAL);
}

void addPrinterAttributes(ipp_t* response, ipp_t* request,
                          const IppPrinterView& view) {
  const Requested wanted(request);
  std::vector<std::string> uris, security, authentication;
  for (const auto& [uri, scheme] : view.uris) {
    uris.push_back(uri);
    security.push_back(scheme);
    // Credentials are taken over TLS, and over plain ipp from loopback
    // only; elsewhere the URI takes none.
    authentication.push_back(
        scheme == "tls" || view.plainTakesCredentials ? "basic" : "none");
  }
  addTexts(response, wanted, IPP_TAG_URI, "printer-uri-supported", uris);
  addTexts(response, wanted, IPP_TAG_KEYWORD, "uri-security-supported",
           security);
  addTexts(response, wanted, IPP_TAG_KEYWORD, "uri-authentication-supported",
           authentication);
  addStoredText(response, wanted, IPP_TAG_NAME, "printer-name", view.name);
  addStoredText(response, wanted, IPP_TAG_TEXT, "printer-location",
                view.location);
  addStoredText(response, wanted, IPP_TAG_TEXT, "printer-info", view.info);
  addStoredText(response, wanted, IPP_TAG_TEXT, "printer-make-and-model",
                view.makeAndModel);
  addText(response, wanted, IPP_TAG_URI, "printer-more-info", view.moreInfo);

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
    descriptions.push_back(
        servableText(alert.description, kMaxAlertDescription));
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
  addText(response, wanted, IPP_TAG_CHARSET, "charset-configured", kCharset);
  addText(response, wanted, IPP_TAG_CHARSET, "charset-supported", kCharset);
  addText(response, wanted, IPP_TAG_LANGUAGE, "natural-language-configured",
          kLanguage);
  addText(response, wanted, IPP_TAG_LANGUAGE,
          "generated-natural-language-supported", kLanguage);
  addText(response, wanted, IPP_TAG_KEYWORD, "compression-supported", "none");
  addText(response, wanted, IPP_TAG_MIMETYPE, "document-format-default",
          "application/octet-stream");
  addText(response, wanted, IPP_TAG_MIMETYPE, "document-format-supported",
          "application/octet-stream");
  addText(response, wanted, IPP_TAG_KEYWORD, "pdl-override-supported",
          "not-attempted");
  const auto a4 = [] {
    ipp_t* size = ippNew();
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension",
                  kMediaWidth);
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension",
                  kMediaHeight);
    return size;
  };
  if (wanted.wants("media-col-default")) {
    ipp_t* size = a4();
    ipp_t* media = ippNew();
    ippAddCollection(media, IPP_TAG_ZERO, "media-size", size);
    ippDelete(size);
    ippAddCollection(response, IPP_TAG_PRINTER, "media-col-default", media);
    ippDelete(media);
  }
  addJobTemplate(response, wanted);
  if (wanted.wants("media-size-supported")) {
    ipp_t* size = a4();
    ippAddCollection(response, IPP_TAG_PRINTER, "media-size-supported", size);
    ippDelete(size);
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

// One refused attribute of a Set and how it is named in the answer's
// unsupported group (RFC 8011 4.1.7, RFC 3380 4.1): with the client's own
// value when the attribute is one the printer sets, the out-of-band
// "not-settable" when it is one the printer serves but does not set, and
// "unsupported" for any other.
struct Refusal {
  ipp_attribute_t* attribute;
  ipp_tag_t outOfBand;  // IPP_TAG_ZERO: the client's value
};

// Whether values of `tag` are text: with or without a language, names,
// keywords, URIs, charsets, languages, media types.
bool isTextTag(ipp_tag_t tag) {
  return tag == IPP_TAG_TEXTLANG || tag == IPP_TAG_NAMELANG ||
         (tag >= IPP_TAG_TEXT && tag <= IPP_TAG_MIMETYPE);
}

// Whether every value of `attribute` may be echoed as it came: no
// collection, and text that is valid.
bool echoable(ipp_attribute_t* attribute) {
  const ipp_tag_t tag = ippGetValueTag(attribute);
  if (tag == IPP_TAG_BEGIN_COLLECTION) return false;
  if (!isTextTag(tag)) return true;
  for (int i = 0; i < ippGetCount(attribute); ++i) {
    const char* language = nullptr;
    const char* text = ippGetString(attribute, i, &language);
    if (text == nullptr || !isPrintableUtf8(text) ||
        (language != nullptr && !isPrintableUtf8(language))) {
      return false;
    }
  }
  return true;
}

// Whether `language` (a tag of RFC 5646, or null) is the printer's: en,
// or English of a region (en-gb).
bool isPrintersLanguage(const char* language) {
  return language != nullptr && strncasecmp(language, kLanguage, 2) == 0 &&
         (language[2] == '\0' || language[2] == '-');
}

// The request's attributes-natural-language (checked by checkHeader). It
// moves the request's cursor, as any look-up does.
const char* requestLanguage(ipp_t* request) {
  ipp_attribute_t* a = ippFindAttribute(request, "attributes-natural-language",
                                        IPP_TAG_LANGUAGE);
  return a == nullptr ? nullptr : ippGetString(a, 0, nullptr);
}

// The printer group's attributes of a Set-Printer-Attributes, checked.
// Each one refused is added to `refused`; `message` says why the first
// one was (pointing into `refusalText` when that holds the words).
ipp_status_t checkChange(ipp_t* request, const IppPrinterView& view,
                         IppChange& change, std::vector<Refusal>& refused,
                         const char*& message, std::string& refusalText) {
  ipp_status_t status = IPP_STATUS_OK;
  std::set<std::string> seen;
  // Before the walk: a look-up moves the message's cursor.
  const char* textLanguage = requestLanguage(request);
  const auto refuse = [&](ipp_attribute_t* attribute, ipp_status_t why,
                          ipp_tag_t outOfBand, const char* because) {
    refused.push_back({attribute, outOfBand});
    if (status == IPP_STATUS_OK) {
      status = why;
      message = because;
    }
  };
  for (ipp_attribute_t* a = ippFirstAttribute(request); a != nullptr;
       a = ippNextAttribute(request)) {
    if (ippGetGroupTag(a) != IPP_TAG_PRINTER || ippGetName(a) == nullptr) {
      continue;
    }
    const std::string name = ippGetName(a);
    if (!seen.insert(name).second) {
      message = "an attribute is given twice";
      return IPP_STATUS_ERROR_BAD_REQUEST;
    }
    const ipp_tag_t tag = ippGetValueTag(a);
    if (name == "printer-location" || name == "printer-info") {
      const char* language = nullptr;
      const char* text = ippGetString(a, 0, &language);
      if ((tag != IPP_TAG_TEXT && tag != IPP_TAG_TEXTLANG) ||
          ippGetCount(a) != 1 || text == nullptr) {
        refuse(a, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, IPP_TAG_ZERO,
               "printer-location and printer-info take one text value");
      } else if (!isPrintableUtf8(text)) {
        refuse(a, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES,
               IPP_TAG_UNSUPPORTED_VALUE,
               "text must be UTF-8 without control characters");
      } else if (!isPrintersLanguage(tag == IPP_TAG_TEXTLANG ? language
                                                             : textLanguage)) {
        // The printer keeps no language with its text: a value in
        // another one (its own, or the request's for text without one)
        // would be served as if it were in the printer's.
        refuse(a, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, IPP_TAG_ZERO,
               "text in another language than en is not kept");
      } else if (std::strlen(text) > kMaxStored) {
        // Said as every face says it (data/setting_limits.h).
        const char* key = name == "printer-location" ? kLocationKey : kInfoKey;
        refusalText = settingLimitRefusal(key, text);
        if (refusalText.empty()) {
          refusalText = std::string(key) + " takes at most " +
                        std::to_string(kMaxStored) + " octets; the value has " +
                        std::to_string(std::strlen(text));
        }
        refuse(a, IPP_STATUS_ERROR_REQUEST_VALUE, IPP_TAG_ZERO,
               refusalText.c_str());
      } else if (name == "printer-location") {
        change.location = text;
      } else {
        change.info = text;
      }
    } else if (view.integers.count(name) != 0 && servedInteger(name)) {
      if (tag != IPP_TAG_INTEGER || ippGetCount(a) != 1) {
        refuse(a, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, IPP_TAG_ZERO,
               "the back end's attributes take one integer");
      } else {
        change.integers.emplace_back(name, ippGetInteger(a, 0));
      }
    } else if (ownNames().count(name) != 0 || view.integers.count(name) != 0) {
      refuse(a, IPP_STATUS_ERROR_ATTRIBUTES_NOT_SETTABLE, IPP_TAG_NOTSETTABLE,
             "the attribute is read-only");
    } else {
      refuse(a, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES,
             IPP_TAG_UNSUPPORTED_VALUE, "the printer has no such attribute");
    }
  }
  if (status == IPP_STATUS_OK && seen.empty()) {
    message = "nothing to set";
    return IPP_STATUS_ERROR_BAD_REQUEST;
  }
  return status;
}

// Names the refused attributes in the unsupported group, which follows
// the operation group as groups go in order.
void addRefused(ipp_t* response, const std::vector<Refusal>& refused) {
  for (const Refusal& r : refused) {
    const char* name = ippGetName(r.attribute);
    if (name == nullptr || !isAttributeName(name)) continue;
    if (r.outOfBand == IPP_TAG_ZERO && echoable(r.attribute)) {
      const ipp_tag_t tag = ippGetValueTag(r.attribute);
      if (isTextTag(tag)) {
        // Added anew: libcups' ippCopyAttribute loses the text of a value
        // with a language.
        const char* language = nullptr;
        std::vector<const char*> texts;
        for (int i = 0; i < ippGetCount(r.attribute); ++i) {
          texts.push_back(
              ippGetString(r.attribute, i, i == 0 ? &language : nullptr));
        }
        ippAddStrings(response, IPP_TAG_UNSUPPORTED_GROUP, tag, name,
                      static_cast<int>(texts.size()), language, texts.data());
        continue;
      }
      ipp_attribute_t* copy = ippCopyAttribute(response, r.attribute, 0);
      if (copy != nullptr) {
        ippSetGroupTag(response, &copy, IPP_TAG_UNSUPPORTED_GROUP);
        continue;
      }
    }
    ippAddOutOfBand(
        response, IPP_TAG_UNSUPPORTED_GROUP,
        r.outOfBand == IPP_TAG_ZERO ? IPP_TAG_UNSUPPORTED_VALUE : r.outOfBand,
        name);
  }
}

// Callers that add unsupported attributes must call this first, because the message goes into the
// operation group.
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
  if (name == nullptr || strcasecmp(name, kCharset) != 0) {
    message = "charset utf-8 only";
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
  // The fields "ab" and "c" give "2:ab1:c", but "a" and "bc" give "1:a2:bc"; simply joined, both
  // would read "abc".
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
  key += view.plainTakesCredentials ? 'b' : 'n';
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
    // Copied while the lock is held, because another thread may clear the map right afterwards.
    if (found != answers_.end()) bytes = found->second;
  }
  if (bytes.empty()) {
    // Made without the lock, so that a slow answer or `apply` does not hold up other callers. Two
    // threads may therefore make the same answer at once; emplace() then keeps the one stored
    // first.
    const IppMessage response = answerRequest(request, caller, view, apply);
    bytes = encodeIpp(response.get());
    std::lock_guard<std::mutex> lock(mutex_);
    ++made_;
    // Only successful answers are stored. An empty encoding must stay out as well, since empty
    // bytes are what marks a miss above.
    if (!key.empty() && !bytes.empty() &&
        ippGetStatusCode(response.get()) == IPP_STATUS_OK) {
      // A full cache is emptied as a whole rather than entry by entry, which keeps it bounded
      // without tracking the age of entries.
      if (answers_.size() >= capacity_) answers_.clear();
      answers_.emplace(key, bytes);
    }
    return bytes;
  }
  // The request's ID: octets 4 to 7 of the message.
  const std::uint32_t id = static_cast<std::uint32_t>(ippGetRequestId(request));
  // The stored bytes carry the ID of the request they were made for, so the copy gets the caller's
  // own, highest octet first: 0x01020304 is written as 01 02 03 04.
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
  // Names the operation for which answerRequest() demands caller.authenticated; the two must
  // change together.
  return ippGetOperation(request) == IPP_OP_SET_PRINTER_ATTRIBUTES;
}

IppMessage newResponse(ipp_t* request) {
  IppMessage response(ippNew());
  int minor = 0;
  const int major = ippGetVersion(request, &minor);
  // The supported version closest to the request's: 1.1 up to 1.x, 2.0
  // from 2.0 on.
  if (major >= 2) {
    ippSetVersion(response.get(), 2, 0);
  } else {
    ippSetVersion(response.get(), 1, 1);
  }
  ippSetRequestId(response.get(), ippGetRequestId(request));
  // The one charset and language the printer answers in, whatever the
  // request named: never a refused or malformed value echoed back.
  ippAddString(response.get(), IPP_TAG_OPERATION, IPP_TAG_CHARSET,
               "attributes-charset", nullptr, kCharset);
  ippAddString(response.get(), IPP_TAG_OPERATION, IPP_TAG_LANGUAGE,
               "attributes-natural-language", nullptr, kLanguage);
  return response;
}

IppMessage answerRequest(ipp_t* request, const IppCaller& caller,
                         const IppPrinterView& view, const IppApply& apply) {
  IppMessage response = newResponse(request);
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
      std::vector<Refusal> refused;
      std::string refusalText;
      const ipp_status_t status =
          checkChange(request, view, change, refused, message, refusalText);
      if (status != IPP_STATUS_OK) {
        setStatus(response.get(), status, message);
        addRefused(response.get(), refused);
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

// The codes are those of groupKeyword(), where 8 is "input" and 11 "markerSupplies".
// addPrinterAttributes() appends the severity, so a critical alert of group 11 ends up as
// "marker-supply-empty-error".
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

// Codes start at 1, so the first slot is only a filler. Code 5 gives "fieldService"; 0, negative
// codes and those from 8 up give "other".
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
  // The first table covers 1 to 18 and the second 30 to 33, so 31 gives "finSupply". Codes in the
  // gap, such as 25, fall through to "other".
  if (code >= 1 && code < static_cast<int>(low.size())) return low[code];
  if (code >= 30 && code < 34) return finisher[code - 30];
  return "other";
}

bool isAttributeName(const std::string& name) {
  // The empty test comes first because name[0] is read after it. Capital letters are refused
  // throughout, and digits and punctuation at the start.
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

}  // namespace varn::sorvhost::ipp
