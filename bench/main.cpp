// The benchmark program. Google Benchmark's flags apply; --smoke runs every
// case at small sizes (for CI, with --benchmark_min_time=0). A case that
// fails its own check (say, a wrong derived key) makes the exit status 1;
// timings never do.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "cases.h"
#include "options.h"
#include "world.h"

namespace {

// The console output, remembering whether any case reported an error.
class CheckingReporter : public benchmark::ConsoleReporter {
 public:
  // Coloured only on a terminal, as Google Benchmark's own reporter.
  CheckingReporter()
      : benchmark::ConsoleReporter(isatty(fileno(stdout)) != 0 ? OO_Defaults
                                                               : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) failed_ = true;
    }
    benchmark::ConsoleReporter::ReportRuns(runs);
  }
  bool failed() const { return failed_; }

 private:
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const sorv_bench::Options options = sorv_bench::parseOptions(&argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  sorv_bench::setUpWorld();
  sorv_bench::registerForwardedCases();
  sorv_bench::registerAlertCases(options);
  sorv_bench::registerSettingsCases(options);
  sorv_bench::registerUpdateCases();
  sorv_bench::registerChannelCases();
  sorv_bench::registerPasswordCases();
  sorv_bench::registerSessionCases(options);
  sorv_bench::registerSnmpBackendCases(options);
  sorv_bench::registerStoreCases(options);

  benchmark::AddCustomContext("sorv_bench.smoke",
                              options.smoke ? "true" : "false");
  CheckingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  sorv_bench::tearDownWorld();
  return reporter.failed() ? 1 : 0;
}
