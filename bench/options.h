// Options of the benchmark program that Google Benchmark does not know:
// --smoke runs every case at small sizes, to keep the program working in CI.
#pragma once

#include <cstddef>
#include <vector>

namespace sorv_bench {

struct Options {
  bool smoke = false;
  std::vector<std::size_t> alertCounts;
  std::vector<std::size_t> keyCounts;
  std::size_t registrations = 0;
  // registerClient+unregisterClient pairs after which the held heap is read.
  std::vector<std::size_t> churnPairs;
  // Live sessions that unregisterServer() tears down.
  std::vector<std::size_t> liveSessions;
  // Observers of the SNMP back end.
  std::vector<std::size_t> observerCounts;
  // Keys in the file-backed store and in its SQLite peer.
  std::vector<std::size_t> storeKeys;
};

// Removes our own flags from argv and returns the options they choose.
Options parseOptions(int* argc, char** argv);

}  // namespace sorv_bench
