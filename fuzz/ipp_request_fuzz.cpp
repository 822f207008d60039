// Fuzzes the IPP server's request decoding and the printer's answers to
// whatever decodes (host/src/services/ipp).
//
// Invariants, for any bytes:
// - decoding stays within the bounds: a message is returned exactly when
//   no error is given, and it holds at most maxAttributes attributes;
// - every decoded request gets an answer, with the request's ID, that
//   libcups encodes and decodes again to the same status;
// - an answer kept by IppAnswerCache is the fresh one, bytes for bytes;
// - a change is applied only for an authenticated Set-Printer-Attributes
//   answered successful-ok, and it holds only what the printer may change.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data/setting_limits.h"
#include "fuzz_check.h"
#include "services/ipp/ipp_printer.h"
#include "services/ipp/ipp_request.h"

namespace {

using namespace varn::sorvhost::ipp;
using varn::sorvhost::isPrintableUtf8;
using varn::sorvhost::kSystemTextOctets;

IppPrinterView view() {
  IppPrinterView v;
  v.name = "front-printer";
  v.location = "Room 12";
  v.info = "Colour laser";
  v.makeAndModel = "sorv";
  v.uris = {{"ipp://127.0.0.1:8631/ipp/print", "none"}};
  v.moreInfo = "http://127.0.0.1:8631/";
  v.alerts = {{true, 5, 10, "Fuser unit failed"}, {false, 7, 8, "Tray low"}};
  v.integers = {{"copies-default", 1}, {"printer-state", 4}, {"Bad", 2}};
  return v;
}

void answerAs(ipp_t* request, bool authenticated, const IppPrinterView& v,
              const IppLimits& limits) {
  std::vector<IppChange> applied;
  IppCaller caller;
  caller.authenticated = authenticated;
  const IppMessage response = answerRequest(
      request, caller, v,
      [&applied](const IppChange& change) { applied.push_back(change); });
  FUZZ_CHECK(response != nullptr, "no answer");
  FUZZ_CHECK(ippGetRequestId(response.get()) == ippGetRequestId(request),
             "the answer has another request ID");
  const ipp_status_t status = ippGetStatusCode(response.get());
  const std::string bytes = encodeIpp(response.get());
  FUZZ_CHECK(!bytes.empty(), "libcups cannot encode the answer");
  IppDecodeError error;
  IppLimits roomy = limits;
  roomy.maxRequestBytes = bytes.size();
  roomy.maxAttributes = countAttributes(response.get());
  const IppMessage again =
      decodeIppBytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size(), roomy, error);
  FUZZ_CHECK(again != nullptr, "the encoded answer does not decode");
  FUZZ_CHECK(ippGetStatusCode(again.get()) == status,
             "the answer's status changed on the way");
  if (!applied.empty()) {
    FUZZ_CHECK(applied.size() == 1, "a change was applied twice");
    FUZZ_CHECK(authenticated, "a change without credentials");
    FUZZ_CHECK(needsCredentials(request), "a change by another operation");
    FUZZ_CHECK(status == IPP_STATUS_OK, "a change answered %04x", status);
    for (const auto& [name, value] : applied[0].integers) {
      FUZZ_CHECK(v.integers.count(name) == 1 && isAttributeName(name) &&
                     name != "printer-state",
                 "a change of an integer the printer does not serve");
      static_cast<void>(value);
    }
    for (const auto* text : {&applied[0].location, &applied[0].info}) {
      FUZZ_CHECK(!*text || ((*text)->size() <= kSystemTextOctets &&
                            isPrintableUtf8(**text)),
                 "a text over 255 octets or not printable UTF-8");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  IppLimits limits;
  limits.maxRequestBytes = 16 * 1024;
  limits.maxAttributes = 128;
  IppDecodeError error = IppDecodeError::none;
  const IppMessage request = decodeIppBytes(data, size, limits, error);
  FUZZ_CHECK((request == nullptr) == (error != IppDecodeError::none),
             "a message and an error, or neither");
  if (!request) return 0;
  FUZZ_CHECK(countAttributes(request.get()) <= limits.maxAttributes,
             "more attributes than the bound");
  const IppPrinterView v = view();
  answerAs(request.get(), false, v, limits);
  answerAs(request.get(), true, v, limits);
  // A kept answer is the fresh one, bytes for bytes.
  static IppAnswerCache cache;
  IppCaller caller;
  const IppApply none = [](const IppChange&) {};
  const std::string once = cache.answer(request.get(), caller, v, none);
  const std::string twice = cache.answer(request.get(), caller, v, none);
  const IppMessage response = answerRequest(request.get(), caller, v, none);
  FUZZ_CHECK(once == encodeIpp(response.get()) && twice == once,
             "a kept answer differs from the fresh one");
  return 0;
}
