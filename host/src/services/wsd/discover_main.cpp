// sorv-discover: finds printers by WS-Discovery and prints them (see
// discover_run.h for how, discover_report.h for what). A tool of its own,
// beside sorv-host, so that the host's plain commands load no network
// library.
//
// Exit status: 0 when it ran (also when it found none), 1 when the
// interface or a socket could not be had, 2 for a wrong command line.
#include <cstdlib>
#include <iostream>
#include <string>

#include "services/wsd/discover_report.h"
#include "services/wsd/discover_run.h"

namespace {

// The defaults are repeated here as plain text: a change to the start value of `snmpPort` in
// main(), or to the defaults of DiscoverOptions, needs the same change here.
constexpr const char* kUsage =
    "Usage: sorv-discover [OPTION]...\n"
    "Finds printers by WS-Discovery: a multicast Probe for\n"
    "wprt:PrintDeviceType, the metadata of each printer that answers, and\n"
    "with --listen the Hellos of printers that come up meanwhile.\n"
    "\n"
    "  --interface NAME     probe and listen on this interface\n"
    "  --address A          ... on the interface that holds address A\n"
    "  --wait S             wait S seconds for answers after the last Probe\n"
    "                       (default 3)\n"
    "  --listen S           also take Hellos and Byes for S seconds\n"
    "  --no-probe           send no Probe (with --listen: Hellos only)\n"
    "  --no-metadata        fetch no metadata\n"
    "  --fetchers N         metadata fetches at once (default 32)\n"
    "  --until N            stop once N printers are found and described\n"
    "  --format F           table (default), json, or prometheus (a\n"
    "                       file_sd target list)\n"
    "  --snmp-port P        the port in the prometheus targets (default\n"
    "                       1161, the serve default; 0: the address alone)\n"
    "  --port P             the discovery port (default 3702)\n"
    "  -q, --quiet          no progress or summary on standard error\n"
    "  -h, --help           this text\n";

// Returns the exit status so that main() can end with `return usage(...)`. The text goes to
// standard error here, and to standard output for --help.
int usage(const std::string& why) {
  std::cerr << "sorv-discover: " << why << "\n" << kUsage;
  return 2;
}

// A whole number in [low, high] from `text`, or false.
bool number(const std::string& text, long low, long high, long& value) {
  // Nine digits at most keep atol() in range even where long has 32 bits: 999999999 is below
  // 2147483647. The digit test below also refuses signs and spaces, so "-5" fails.
  if (text.empty() || text.size() > 9) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  value = std::atol(text.c_str());
  // `value` is already overwritten when the range test fails, so a caller must not use it after
  // false.
  return value >= low && value <= high;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace varn::sorvhost::wsd;
  DiscoverOptions options;
  std::string format = "table";
  long snmpPort = 1161;
  bool quiet = false;
  // Options without a value are handled first and end in `continue`; whatever gets past them is
  // read as an option whose value is the next argument. A repeated option overwrites the earlier
  // one.
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // Ends the run at once, so arguments after it are not checked, while a wrong one before it has
    // already ended the run with status 2.
    if (option == "-h" || option == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (option == "-q" || option == "--quiet") {
      quiet = true;
      continue;
    }
    if (option == "--no-probe") {
      options.probe = false;
      continue;
    }
    if (option == "--no-metadata") {
      options.fetch = false;
      continue;
    }
    // Runs before the name is looked up, so an unknown option that comes last is reported as
    // lacking a value.
    if (i + 1 >= argc) return usage(option + " needs a value");
    // The next argument is taken as it stands: "--interface --quiet" sets the interface name to
    // "--quiet".
    const std::string value = argv[++i];
    long n = 0;
    if (option == "--interface") {
      options.interfaceName = value;
    } else if (option == "--address") {
      options.address = value;
    } else if (option == "--wait" || option == "--listen") {
      // The upper limit of 86400 seconds is one day. Both options share the check, and the
      // conditional below picks the field to set.
      if (!number(value, 0, 86400, n)) return usage(option + " takes seconds");
      (option == "--wait" ? options.wait : options.listenFor) =
          std::chrono::seconds(n);
    } else if (option == "--fetchers") {
      if (!number(value, 1, 1024, n))
        return usage("--fetchers takes 1 to 1024");
      options.fetchers = static_cast<std::size_t>(n);
    } else if (option == "--until") {
      if (!number(value, 1, 1000000, n)) return usage("--until takes a count");
      options.until = static_cast<std::size_t>(n);
    } else if (option == "--format") {
      if (value != "table" && value != "json" && value != "prometheus") {
        return usage("--format is table, json or prometheus");
      }
      format = value;
    } else if (option == "--snmp-port") {
      // Written straight into `snmpPort`, since a refused value ends the run anyway. The range
      // keeps the later cast to unsigned short lossless.
      if (!number(value, 0, 65535, snmpPort))
        return usage("--snmp-port takes a port");
    } else if (option == "--port") {
      if (!number(value, 1, 65535, n)) return usage("--port takes a port");
      options.port = static_cast<unsigned short>(n);
    } else {
      return usage("unknown option " + option);
    }
  }
  // Tested after the loop so that the order of the two options does not matter. "--listen 0"
  // counts as not listening, since without a Probe there would be no time in which to hear a
  // Hello.
  if (!options.probe && options.listenFor.count() == 0) {
    return usage("--no-probe needs --listen");
  }
  // With --quiet the callback stays unset, but a failure of discover() below is still printed.
  if (!quiet) {
    options.progress = [](const std::string& line) {
      std::cerr << "sorv-discover: " << line << std::endl;
    };
  }
  std::vector<FoundPrinter> found;
  DiscoverCounts counts;
  std::string error;
  if (!discover(options, found, counts, error)) {
    std::cerr << "sorv-discover: " << error << std::endl;
    return 1;
  }
  // The report alone goes to standard output, while progress, errors and the summary go to
  // standard error, so the output can be piped into another program. `format` was checked in the
  // loop, so the last branch is the table.
  if (format == "json") {
    std::cout << jsonReport(found);
  } else if (format == "prometheus") {
    std::cout << prometheusReport(found, static_cast<unsigned short>(snmpPort));
  } else {
    std::cout << tableReport(found);
  }
  if (!quiet) {
    std::size_t byProbe = 0, byHello = 0, described = 0;
    for (const FoundPrinter& p : found) {
      // The three counts are independent: a printer with both byProbe and byHello set adds to
      // both, so they need not sum to found.size().
      byProbe += p.byProbe ? 1 : 0;
      byHello += p.byHello ? 1 : 0;
      described += p.described ? 1 : 0;
    }
    // The cast cuts to whole milliseconds: 1.2349 seconds prints as 1234.
    std::cerr << "sorv-discover: " << found.size() << " printers in "
              << static_cast<long>(counts.seconds * 1000) << " ms: " << byProbe
              << " by ProbeMatch, " << byHello << " by Hello, " << described
              << " described; " << counts.datagrams << " datagrams ("
              << counts.undecoded << " not read), " << counts.byes
              << " Byes; receive buffer " << counts.receiveBuffer << " bytes"
              << std::endl;
  }
  return 0;
}
