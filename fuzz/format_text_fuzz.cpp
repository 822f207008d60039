// Fuzzes the placeholder replacement of getFormattedText(). The two formats,
// the argument text and the first flag come from the input and reach the
// system through a Pavlix back end of this target's own, installed as the
// mediator's factory.
//
// Invariants: the result equals a reference built character by character
// (the first "%s" of the chosen format replaced by the whole argument;
// without one, the format unchanged); the back end is asked exactly
// isFirstFlagSet, the chosen format getter and getFormatArgument, in this
// order.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "sorv/sorv_server.h"
#include "util/IRemMediator.h"

namespace {

using com_varn::si::hadrix::util::IIppBackend;
using com_varn::si::hadrix::util::IPavlixBackend;
using com_varn::si::hadrix::util::IRemMediator;
using com_varn::si::hadrix::util::ISnmpBackend;
using com_varn::si::hadrix::util::IWsdPrintBackend;

// Answers with the input's texts and records what it was asked.
class InputPavlixBackend : public IPavlixBackend {
 public:
  InputPavlixBackend(bool firstFlag, std::string formatIfClear,
                     std::string formatIfSet, std::string argument)
      : firstFlag_(firstFlag),
        formatIfClear_(std::move(formatIfClear)),
        formatIfSet_(std::move(formatIfSet)),
        argument_(std::move(argument)) {}

  std::int64_t pavlixForwardedCall(std::int64_t pages) override {
    calls.push_back("pavlixForwardedCall");
    return pages;
  }
  std::string getFormatArgument() override {
    calls.push_back("getFormatArgument");
    return argument_;
  }
  bool isFirstFlagSet() override {
    calls.push_back("isFirstFlagSet");
    return firstFlag_;
  }
  std::string getFormatIfFirstFlagClear() override {
    calls.push_back("getFormatIfFirstFlagClear");
    return formatIfClear_;
  }
  std::string getFormatIfFirstFlagSet() override {
    calls.push_back("getFormatIfFirstFlagSet");
    return formatIfSet_;
  }
  bool isSecondFlagSet() override {
    calls.push_back("isSecondFlagSet");
    return true;
  }

  std::vector<std::string> calls;

 private:
  bool firstFlag_;
  std::string formatIfClear_;
  std::string formatIfSet_;
  std::string argument_;
};

// The back end of the input being run; the mediator hands it out.
std::shared_ptr<InputPavlixBackend> currentBackend;

class InputMediator : public IRemMediator {
 public:
  std::string name() const override { return "InputMediator"; }
  std::shared_ptr<IWsdPrintBackend> getWsdPrintBackend() override {
    return nullptr;
  }
  std::shared_ptr<ISnmpBackend> getSnmpBackend() override { return nullptr; }
  std::shared_ptr<IIppBackend> getIppBackend() override { return nullptr; }
  std::shared_ptr<IPavlixBackend> getPavlixBackend() override {
    return currentBackend;
  }
};

// The first "%s" replaced, found by walking the format once.
std::string reference(const std::string& format, const std::string& argument) {
  std::string out;
  bool replaced = false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (!replaced && format[i] == '%' && i + 1 < format.size() &&
        format[i + 1] == 's') {
      out += argument;
      replaced = true;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

std::shared_ptr<varn::iface::sorvi::IServerSession> session() {
  static const auto client = [] {
    IRemMediator::setFactory([] { return std::make_shared<InputMediator>(); });
    return varn::hadrix::sorv::SorvServer::getInstance()->registerClient(
        "fuzz");
  }();
  return client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool firstFlag = input.ConsumeBool();
  std::string formatIfClear = input.ConsumeRandomLengthString();
  std::string formatIfSet = input.ConsumeRandomLengthString();
  std::string argument = input.ConsumeRemainingBytesAsString();

  const std::string& chosen = firstFlag ? formatIfSet : formatIfClear;
  const std::string expected = reference(chosen, argument);
  currentBackend = std::make_shared<InputPavlixBackend>(
      firstFlag, formatIfClear, formatIfSet, argument);

  const auto pavlix = session()->getPavlixSettingsServer();
  const std::string text = pavlix->getFormattedText();

  FUZZ_CHECK(text == expected,
             "getFormattedText gave %zu bytes, the reference %zu bytes",
             text.size(), expected.size());
  const std::vector<std::string> calls{
      "isFirstFlagSet",
      firstFlag ? "getFormatIfFirstFlagSet" : "getFormatIfFirstFlagClear",
      "getFormatArgument"};
  FUZZ_CHECK(currentBackend->calls == calls,
             "the back end was asked %zu questions, not the three expected",
             currentBackend->calls.size());
  currentBackend.reset();
  return 0;
}
