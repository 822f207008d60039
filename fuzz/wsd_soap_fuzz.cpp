// Fuzzes the WSD-Print responder's SOAP decoding and its deployment
// descriptor check (host/src/services/wsd).
//
// Invariants:
// - decode() of any bytes returns a message with a MessageID and an Action,
//   or nothing; it raises nothing;
// - a decoded message's MessageID, answered in a ProbeMatches of its
//   dialect, comes back unchanged as the reply's RelatesTo, and the reply
//   decodes as a ProbeMatches of that dialect (no value adds markup);
// - the print service's answer to a decoded GetPrinterElements and every
//   fault decode in its dialect with the MessageID as RelatesTo, and the
//   answer holds one ElementData for each requested name;
// - mapsDiscovery() of any bytes gives a reason whenever it says no.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "services/wsd/wsd_descriptor.h"
#include "services/wsd/wsd_messages.h"
#include "services/wsd/wsd_print.h"
#include "services/wsd/wsd_soap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace varn::sorvhost::wsd;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto message = decode(input, kMaxRequestBytes);
  if (message) {
    FUZZ_CHECK(!message->messageId.empty(), "a message without MessageID");
    FUZZ_CHECK(!message->actionUri.empty(), "a message without Action");
    Announcement device;
    device.endpoint =
        message->endpoint.empty() ? "urn:uuid:x" : message->endpoint;
    device.scopes = message->scopes;
    device.xaddrs = message->xaddrs;
    const std::string reply = probeMatches(message->dialect, device, {1, 2},
                                           newMessageId(), message->messageId);
    const auto back = decode(reply, kMaxRequestBytes * 8);
    FUZZ_CHECK(back, "the reply does not decode");
    FUZZ_CHECK(back->action == Action::kProbeMatches, "not a ProbeMatches");
    FUZZ_CHECK(back->dialect == message->dialect, "another dialect");
    FUZZ_CHECK(back->relatesTo == message->messageId,
               "RelatesTo changed: \"%s\" became \"%s\"",
               message->messageId.c_str(), back->relatesTo.c_str());
    unsigned status = 0;
    std::string answer =
        fault(Fault::kActionNotSupported, *message, newMessageId(), status);
    if (message->action == Action::kGetPrinterElements) {
      PrinterFacts facts;
      facts.alerts = {{true, 8, message->to}};
      answer = printerElements(*message, message->to, facts, 0, newMessageId());
      std::size_t data = 0;
      for (std::size_t at = 0;
           (at = answer.find("<wprt:ElementData ", at)) != std::string::npos;
           ++at) {
        ++data;
      }
      const auto& names = message->requestedElements;
      std::size_t distinct = 0;
      for (auto it = names.begin(); it != names.end(); ++it) {
        if (std::find(names.begin(), it, *it) == it) ++distinct;
      }
      FUZZ_CHECK(data == distinct, "%zu ElementData for %zu names", data,
                 distinct);
    }
    const auto answered = decode(answer, answer.size());
    FUZZ_CHECK(answered, "the answer does not decode");
    FUZZ_CHECK(answered->dialect == message->dialect, "another dialect");
    FUZZ_CHECK(answered->relatesTo == message->messageId,
               "the answer's RelatesTo changed");
  }
  std::string why;
  if (!mapsDiscovery(input, &why)) {
    FUZZ_CHECK(!why.empty(), "a refused descriptor without a reason");
  }
  return 0;
}
