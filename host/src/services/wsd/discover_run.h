// sorv-discover's run: finding printers by WS-Discovery (April 2005
// dialect, IPv4) on one interface or on the system's default one.
//
// It sends a multicast Probe for wprt:PrintDeviceType (again after 250 ms,
// as SOAP-over-UDP repeats a multicast message) and takes the
// ProbeMatches that relate to it; with `listenFor` it also joins the
// discovery group and takes every printer's Hello (and Bye) for that
// long: a Hello whose text names PrintDeviceType (the decoder keeps a
// Hello's endpoint and addresses, not its types). Both sockets get a large
// receive buffer (`receiveBuffer`, forced past the system's limit where the
// process may), so that a storm of datagrams is not dropped while they wait to
// be read.
//
// Threads: the calling thread only reads and decodes datagrams and hands
// each device that is new, or whose metadata version moved, to a pool of
// `fetchers` threads, which fetch the metadata (discover_fetch.h), each
// with its own deadline: a slow device never holds up the reading of
// datagrams nor another fetch. `progress` is called on the calling thread,
// about once a second, once the run is longer than two seconds. The run
// ends after `wait` (after the last Probe) or `listenFor`, whichever is
// later, plus the fetches still under way (each bounded by its deadline);
// or once `until` printers are found and described. With `listenFor`,
// `progress` is first called once the group is joined.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "services/wsd/wsd_messages.h"

namespace varn::sorvhost::wsd {

struct DiscoverOptions {
  std::string interfaceName;  // or
  std::string address;        // the interface holding this address
  unsigned short port = 3702;
  bool probe = true;
  std::chrono::milliseconds wait{3000};
  std::chrono::milliseconds listenFor{0};
  bool fetch = true;
  std::size_t fetchers = 32;
  std::chrono::milliseconds fetchDeadline{5000};
  int receiveBuffer = 16 << 20;
  // Ends the run early once this many printers are found and (with
  // `fetch`) described; 0: never.
  std::size_t until = 0;
  std::function<void(const std::string&)> progress;
};

struct FoundPrinter {
  std::string endpoint;  // "urn:uuid:..."
  std::string address;   // the source of its first datagram
  std::string xaddrs;
  std::string metadataVersion;
  bool byProbe = false;  // a ProbeMatch of ours named it
  bool byHello = false;  // it said Hello while we listened
  bool gone = false;     // its Bye came last
  double seenAfter = 0;  // seconds from the start to its first datagram
  bool described = false;
  DeviceMetadata metadata;  // when described
  std::string fetchError;   // why not, when fetched and not described
};

struct DiscoverCounts {
  std::size_t datagrams = 0;
  std::size_t undecoded = 0;
  std::size_t probeMatches = 0;
  std::size_t hellos = 0;
  std::size_t byes = 0;
  int receiveBuffer = 0;  // as the system granted it
  double seconds = 0;
};

// The printers found, in the order first seen; false with `error` when the
// interface or a socket cannot be had.
bool discover(const DiscoverOptions& options, std::vector<FoundPrinter>& found,
              DiscoverCounts& counts, std::string& error);

}  // namespace varn::sorvhost::wsd
