// The printer object of the IPP server: what Get-Printer-Attributes answers
// and what Set-Printer-Attributes may change, over a view of the printer
// that the server gathers for each request.
//
// Operations: Get-Printer-Attributes and Set-Printer-Attributes. Every other
// operation, print jobs among them, gets server-error-operation-not-supported.
//
// Alerts (PWG 5100.9, row for row with the SNMP agent's prtAlertTable):
// row N of the alert list gives the N-th value of printer-alert,
//   "code=other;index=N;severity=critical|warning;training=KEYWORD;
//    group=KEYWORD;groupindex=-1;location=-2;time=0"
// (the keywords are the RFC 3805 names of the codes the agent serves), and
// the N-th value of printer-alert-description, its description cut to 255
// octets. printer-state is stopped while any alert is critical, else idle;
// printer-state-reasons holds one reason per alert group (see
// reasonOfAlert), "-error" for a critical alert and "-warning" otherwise,
// or "none".
//
// Pure functions; any thread. answerRequest() calls `apply` on its own
// thread and lets nothing it raises escape (the client gets
// server-error-internal-error and the message).
#pragma once

#include <cups/ipp.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include "services/ipp/ipp_request.h"
#include "services/ipp/ipp_text.h"
#include "services/ipp/ipp_types.h"

namespace varn::sorvhost::ipp {

// Whether `request` needs the admin's credentials: Set-Printer-Attributes
// does. The server asks for them (HTTP 401) before it answers.
bool needsCredentials(ipp_t* request);

// A response to `request` with only its header: the supported version
// closest to the request's (1.1 or 2.0), its ID, and the charset (utf-8)
// and language (en) the printer answers in. Every answer starts so.
IppMessage newResponse(ipp_t* request);

// The answer to `request`. Never null.
IppMessage answerRequest(ipp_t* request, const IppCaller& caller,
                         const IppPrinterView& view, const IppApply& apply);

// Encoded answers to Get-Printer-Attributes, kept while what they are made
// of stays the same: the request's version, charset, natural language and
// requested-attributes, and every field of the view (printer-up-time
// among them, so an answer is made anew at least every second). Making an
// answer takes some forty allocations from libcups' string pool, which
// every thread shares under one lock; a kept one costs a copy. Any thread.
class IppAnswerCache {
 public:
  explicit IppAnswerCache(std::size_t capacity = 16) : capacity_(capacity) {}
  // encodeIpp(answerRequest(...)): the same bytes, from the cache when
  // they are there (with this request's ID). Empty when libcups cannot
  // encode the answer.
  std::string answer(ipp_t* request, const IppCaller& caller,
                     const IppPrinterView& view, const IppApply& apply);
  // How many answers were made rather than taken from the cache.
  std::size_t made() const;

 private:
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::string> answers_;
  std::size_t made_ = 0;
};

// The standard reason of an alert of group `groupCode` (PrtAlertGroupTC),
// without its severity suffix: cover 6 "cover-open", input 8 "media-low",
// output 9 "output-area-almost-full", markerSupplies 11
// "marker-supply-low", mediaPath 13 "media-jam", interpreter 15
// "interpreter-resource-unavailable", any other "other". A critical alert
// of the input, output or supplies groups says the worse state:
// "media-empty", "output-area-full", "marker-supply-empty".
std::string reasonOfAlert(const IppAlert& alert);

// The RFC 3805 names of the codes (PrtAlertTrainingLevelTC,
// PrtAlertGroupTC); "other" for a code it does not know.
std::string trainingKeyword(int code);
std::string groupKeyword(int code);

// Whether `name` may be an IPP attribute name: 1 to 255 of a-z, 0-9, '-',
// '_' and '.', starting with a letter.
bool isAttributeName(const std::string& name);

}  // namespace varn::sorvhost::ipp
