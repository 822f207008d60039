// getNumberOfChannelOnLine, with tracing off, against its work written by
// hand: one mediator createInstance(), the back-end getter and the back-end
// call. Then the cost of its trace line: the same getter against itself with
// the trace line left out (untraced_status.h), called the same way, with
// tracing off and, to show what an enabled trace adds, on (the sink drops
// the records).
#include <cstdint>
#include <string>

#include "cases.h"
#include "trace/trace.h"
#include "untraced_status.h"
#include "util/IRemMediator.h"
#include "world.h"

namespace sorv_bench {
namespace {

// Sets the trace level for the life of a case.
class TraceLevel {
 public:
  explicit TraceLevel(int level) : previous_(zeb::traceLevel()) {
    zeb::setTraceLevel(level);
  }
  ~TraceLevel() { zeb::setTraceLevel(previous_); }
  TraceLevel(const TraceLevel&) = delete;
  TraceLevel& operator=(const TraceLevel&) = delete;

 private:
  int previous_;
};

void timeGetter(benchmark::State& state,
                sorvi::IInputChannelStatusServer& server, int level) {
  world().snmp->setNumberOfChannelOnLine(2);
  const TraceLevel trace(level);
  AllocationMeter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(server.getNumberOfChannelOnLine());
  }
}

void BM_ChannelsSystem(benchmark::State& state, int level) {
  timeGetter(state, *world().status_server, level);
}

void BM_ChannelsUntraced(benchmark::State& state, int level) {
  static const auto untraced = makeUntracedStatusServer();
  timeGetter(state, *untraced, level);
}

void BM_ChannelsByHand(benchmark::State& state) {
  world().snmp->setNumberOfChannelOnLine(2);
  AllocationMeter meter(state);
  for (auto _ : state) {
    const auto mediator = util::IRemMediator::createInstance();
    const auto backend = mediator->getSnmpBackend();
    benchmark::DoNotOptimize(backend->getNumberOfChannelOnLine());
  }
}

}  // namespace

void registerChannelCases() {
  benchmark::RegisterBenchmark("getNumberOfChannelOnLine/system",
                               BM_ChannelsSystem, 0);
  benchmark::RegisterBenchmark("getNumberOfChannelOnLine/floor",
                               BM_ChannelsByHand);
  for (const int level : {0, 3}) {
    const std::string path =
        std::string(level == 0 ? "trace.disabled" : "trace.enabled") +
        "/getNumberOfChannelOnLine";
    benchmark::RegisterBenchmark(caseName(path, "system").c_str(),
                                 BM_ChannelsSystem, level);
    benchmark::RegisterBenchmark(caseName(path, "floor").c_str(),
                                 BM_ChannelsUntraced, level);
  }
}

}  // namespace sorv_bench
