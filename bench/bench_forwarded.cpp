// Forwarded calls and the Pavlix conversions, against the same back-end
// calls made directly through the interface that the adapter holds. The
// calls that return a string are measured with their floor in one case, in
// turns: as separate cases their ratio fell into two groups from run to run
// (1.02 or 1.57), each side's time set by the moment of the run it had.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cases.h"
#include "paired.h"
#include "util/IRemMediator.h"
#include "world.h"

namespace sorv_bench {
namespace {

const std::string kIppAttribute = "copies";
const std::string kWsdKey = "location";
const std::string kSnmpVariable = "sysContact";

void BM_IppSystem(benchmark::State& state) {
  sorvi::IIppSettingsServer& server = *world().ipp_settings;
  std::int32_t value = 0;
  AllocationMeter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(server.ippForwardedCall(kIppAttribute, ++value));
  }
}

void BM_IppFloor(benchmark::State& state) {
  world();
  const auto backend = util::IRemMediator::createInstance()->getIppBackend();
  std::int32_t value = 0;
  AllocationMeter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(backend->ippForwardedCall(kIppAttribute, ++value));
  }
}

// A value longer than the short-string buffer, so that the returned object
// owns heap memory, as a real metadata value does.
void setUpWsd() {
  world().wsd->wsdForwardedCall4(kWsdKey,
                                 "Print room, second floor, east wing");
}

// The system's call and its floor in turns, a batch of about 0.1 ms at 30 ns
// a call each.
template <typename System, typename Floor>
void measureInTurns(benchmark::State& state, System system, Floor floor) {
  constexpr std::size_t kBatch = 3000;
  measurePaired(state,
                {{"system",
                  [&system](std::size_t calls) {
                    for (std::size_t c = 0; c < calls; ++c) {
                      benchmark::DoNotOptimize(system());
                    }
                  }},
                 {"floor",
                  [&floor](std::size_t calls) {
                    for (std::size_t c = 0; c < calls; ++c) {
                      benchmark::DoNotOptimize(floor());
                    }
                  }}},
                kBatch);
}

void BM_WsdPaired(benchmark::State& state) {
  setUpWsd();
  sorvi::IWsdPrintSettingsServer& server = *world().wsd_settings;
  const auto backend =
      util::IRemMediator::createInstance()->getWsdPrintBackend();
  measureInTurns(
      state, [&server] { return server.wsdForwardedCall3(kWsdKey); },
      [&backend] { return backend->wsdForwardedCall3(kWsdKey); });
}

void setUpSnmp() {
  world().snmp->forwardedCall1(kSnmpVariable,
                               "Printer administration, room 2.14");
}

void BM_SnmpPaired(benchmark::State& state) {
  setUpSnmp();
  sorvi::ISnmpSettingsServer& server = *world().snmp_settings;
  const auto backend = util::IRemMediator::createInstance()->getSnmpBackend();
  measureInTurns(
      state, [&server] { return server.forwardedCall2(kSnmpVariable); },
      [&backend] { return backend->forwardedCall2(kSnmpVariable); });
}

// Both flags set: getFormattedText takes the "set" format, and
// areBothFlagsSet asks both flags, its longest path.
void setUpPavlix() {
  util::PavlixBackend& backend = *world().pavlix;
  backend.setTexts("Pavlix: %s", "Pavlix accounting: %s since start-up",
                   "ready");
  backend.setFlags(true, true);
}

void BM_FormattedTextSystem(benchmark::State& state) {
  setUpPavlix();
  sorvi::IPavlixSettingsServer& server = *world().pavlix_settings;
  AllocationMeter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(server.getFormattedText());
  }
}

std::string formattedTextByHand(util::IPavlixBackend& backend) {
  std::string text = backend.isFirstFlagSet()
                         ? backend.getFormatIfFirstFlagSet()
                         : backend.getFormatIfFirstFlagClear();
  const std::string argument = backend.getFormatArgument();
  text.replace(text.find("%s"), 2, argument);
  return text;
}

void BM_FormattedTextFloor(benchmark::State& state) {
  setUpPavlix();
  const auto backend = util::IRemMediator::createInstance()->getPavlixBackend();
  AllocationMeter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(formattedTextByHand(*backend));
  }
}

void BM_BothFlagsSystem(benchmark::State& state) {
  setUpPavlix();
  sorvi::IPavlixSettingsServer& server = *world().pavlix_settings;
  AllocationMeter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(server.areBothFlagsSet());
  }
}

void BM_BothFlagsFloor(benchmark::State& state) {
  setUpPavlix();
  const auto backend = util::IRemMediator::createInstance()->getPavlixBackend();
  AllocationMeter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(backend->isFirstFlagSet() &&
                             backend->isSecondFlagSet());
  }
}

}  // namespace

void registerForwardedCases() {
  benchmark::RegisterBenchmark("ippForwardedCall/system", BM_IppSystem);
  benchmark::RegisterBenchmark("ippForwardedCall/floor", BM_IppFloor);
  benchmark::RegisterBenchmark("wsdForwardedCall3/paired", BM_WsdPaired);
  benchmark::RegisterBenchmark("snmp.forwardedCall2/paired", BM_SnmpPaired);
  benchmark::RegisterBenchmark("getFormattedText/system",
                               BM_FormattedTextSystem);
  benchmark::RegisterBenchmark("getFormattedText/floor", BM_FormattedTextFloor);
  benchmark::RegisterBenchmark("areBothFlagsSet/system", BM_BothFlagsSystem);
  benchmark::RegisterBenchmark("areBothFlagsSet/floor", BM_BothFlagsFloor);
}

}  // namespace sorv_bench
