// The costs of serve's IPP server per kind of request, side by side with a
// Get-Printer-Attributes in the same run: a Set-Printer-Attributes (the
// admin's credentials remembered; with no store, and with the store's
// stand-in on a file), and the costliest requests the bounds let in or
// refuse. Prints Markdown tables. The store's file lies in a folder of its
// own made in $SORV_BENCH_DATA (default: the current folder), on a disk as
// serve's data folder is; beside the Set through it, the store's commit
// inside each Set and the least a durable append costs in the same folder.
#pragma once

#include "peer_main.h"

namespace sorv_bench {

// `requests` of each kind per round, `rounds` rounds alternating which
// kind goes first; the median round's p50 per kind.
int runIppCosts(const PeerOptions& options);

}  // namespace sorv_bench
