// sorv-wsd-driver: the WSD-Print responder alone, for the tests and for
// trying it by hand. Its data stands in for the server's: the metadata and
// switches come from the command line and from command lines on standard
// input, one each:
//   discovery on|off     the back end's discovery switch
//   enabled true|false   ATTR_WSD_PRINT_ENABLED
//   set KEY VALUE        a metadata key (VALUE is the rest of the line)
//   sysname NAME         sysName
//   interval SECONDS     the publishing interval
//   status               prints "status active=0|1 version=N matches=N"
// It stops at the end of input, on SIGINT or on SIGTERM, with a Bye.
//
// Usage: sorv-wsd-driver --state DIR --descriptor FILE [--address A |
//        --interface NAME] [--udp-port P] [--http-port P] [--max-delay MS]
//        [--set KEY=VALUE]... [--sysname NAME] [--rate-limit off]
// (--rate-limit off: no limit on the matches, for benchmarks)
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "services/wsd/wsd_responder.h"

namespace {

std::atomic<bool> gStop{false};
extern "C" void onSignal(int) { gStop = true; }

struct Data {
  std::mutex mutex;
  bool discovery = true;
  bool enabled = true;
  std::map<std::string, std::string> metadata;
  std::string sysName;
  std::int32_t interval = 60;
};

int usage(const std::string& why) {
  std::cerr << "sorv-wsd-driver: " << why << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace varn::sorvhost::wsd;
  WsdConfig config;
  Data data;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return usage(option + " needs a value");
    const std::string value = argv[++i];
    if (option == "--state") {
      config.stateDir = value;
    } else if (option == "--descriptor") {
      config.descriptor = value;
    } else if (option == "--address") {
      config.address = value;
    } else if (option == "--interface") {
      config.interfaceName = value;
    } else if (option == "--udp-port") {
      config.udpPort = static_cast<unsigned short>(std::stoi(value));
    } else if (option == "--http-port") {
      config.httpPort = static_cast<unsigned short>(std::stoi(value));
    } else if (option == "--max-delay") {
      config.maxDelay = std::chrono::milliseconds(std::stoi(value));
    } else if (option == "--rate-limit") {
      if (value != "off") return usage("--rate-limit takes only off");
      config.probeRate = config.probeBurst = 1e9;
      config.matchRate = config.matchBurst = 1e9;
    } else if (option == "--sysname") {
      data.sysName = value;
    } else if (option == "--set") {
      const auto equals = value.find('=');
      if (equals == std::string::npos) return usage("--set needs KEY=VALUE");
      data.metadata[value.substr(0, equals)] = value.substr(equals + 1);
    } else {
      return usage("unknown option " + option);
    }
  }
  if (config.stateDir.empty() || config.descriptor.empty()) {
    return usage("--state and --descriptor are needed");
  }
  std::mutex noteMutex;
  config.note = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(noteMutex);
    std::cerr << line << std::endl;
  };
  WsdSources sources;
  sources.discoveryOn = [&] {
    std::lock_guard<std::mutex> lock(data.mutex);
    return data.discovery;
  };
  sources.serviceEnabled = [&] {
    std::lock_guard<std::mutex> lock(data.mutex);
    return data.enabled;
  };
  sources.metadata = [&] {
    std::lock_guard<std::mutex> lock(data.mutex);
    return data.metadata;
  };
  sources.sysName = [&] {
    std::lock_guard<std::mutex> lock(data.mutex);
    return data.sysName;
  };
  sources.interval = [&] {
    std::lock_guard<std::mutex> lock(data.mutex);
    return data.interval;
  };

  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  WsdResponder responder;
  std::string error;
  if (!responder.start(config, sources, error)) {
    std::cerr << "sorv-wsd-driver: " << error << std::endl;
    return 1;
  }
  const WsdStatus started = responder.status();
  std::cout << "started endpoint=" << started.endpoint
            << " instance=" << started.instanceId
            << " http=" << started.httpPort << std::endl;

  std::string pending;
  while (!gStop) {
    pollfd in{0, POLLIN, 0};
    if (::poll(&in, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(0, buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      const auto space = line.find(' ');
      const std::string word = line.substr(0, space);
      const std::string rest =
          space == std::string::npos ? std::string() : line.substr(space + 1);
      std::lock_guard<std::mutex> lock(data.mutex);
      if (word == "discovery") {
        data.discovery = rest == "on";
      } else if (word == "enabled") {
        data.enabled = rest == "true";
      } else if (word == "set") {
        const auto gap = rest.find(' ');
        data.metadata[rest.substr(0, gap)] =
            gap == std::string::npos ? std::string() : rest.substr(gap + 1);
      } else if (word == "sysname") {
        data.sysName = rest;
      } else if (word == "interval") {
        data.interval = std::atoi(rest.c_str());
      } else if (word == "status") {
        const WsdStatus now = responder.status();
        std::cout << "status active=" << now.active
                  << " version=" << now.metadataVersion
                  << " matches=" << now.matches << std::endl;
      } else if (!word.empty()) {
        std::cerr << "sorv-wsd-driver: unknown command " << word << std::endl;
      }
    }
  }
  responder.stop();
  std::cout << "stopped" << std::endl;
  return 0;
}
