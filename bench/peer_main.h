// The command line and main() of the benchmarks that time a server of ours
// against its peer in rounds (sorv_snmp_agent_bench, sorv_ipp_server_bench):
//   NAME [--requests N] [--rounds R] [--tables-only] [--smoke]
// --smoke: a few requests, for CI; the times mean nothing there.
// --tables-only: for a benchmark that has tables, those alone (taken only
// where `run`'s benchmark says it has them).
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace sorv_bench {

struct PeerOptions {
  int requests;
  int rounds;
  bool smoke = false;
  bool tablesOnly = false;
};

// Parses the command line into `options` (holding the defaults) and calls
// `run`: its status, 2 for a bad command line, 1 when it raises.
template <typename Run>
int peerMain(const char* name, int argc, char** argv, PeerOptions options,
             Run run, bool hasTables = false) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--smoke") {
      options.smoke = true;
    } else if (arg == "--requests" && i + 1 < argc) {
      options.requests = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--rounds" && i + 1 < argc) {
      options.rounds = std::max(1, std::atoi(argv[++i]));
    } else if (hasTables && arg == "--tables-only") {
      options.tablesOnly = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--requests N] [--rounds R]%s [--smoke]\n", name,
                   hasTables ? " [--tables-only]" : "");
      return 2;
    }
  }
  try {
    return run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name, e.what());
    return 1;
  }
}

}  // namespace sorv_bench
