/*
 * Takes --smoke out of the command line and fills in one of two fixed sets of benchmark sizes,
 * small or full.
 */
#include "options.h"

#include <cstring>

namespace sorv_bench {

Options parseOptions(int* argc, char** argv) {
  Options options;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      options.smoke = true;
    } else {
      // kept never passes i, so compacting in place overwrites only entries already read.
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  // With nothing removed, kept equals the old count and this rewrites the terminating null.
  argv[kept] = nullptr;

  if (options.smoke) {
    options.alertCounts = {0, 10, 100};
    options.keyCounts = {1, 10, 100};
    options.registrations = 1000;
    options.churnPairs = {100, 1000};
    options.liveSessions = {10, 100};
    options.observerCounts = {10, 100};
    options.storeKeys = {10, 100};
  } else {
    options.alertCounts = {0, 10, 1000, 100000};
    options.keyCounts = {1, 100, 10000};
    options.registrations = 1000000;
    options.churnPairs = {1000, 100000, 10000000};
    options.liveSessions = {1000, 100000, 1000000};
    options.observerCounts = {1000, 10000, 100000};
    options.storeKeys = {10, 10000, 100000};
  }
  return options;
}

}  // namespace sorv_bench
