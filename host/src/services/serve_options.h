// The options of `sorv-host serve`, which follow its word; cli/options.cpp
// parses them, services/serve.cpp acts on them.
#pragma once

#include <optional>
#include <string>

namespace varn::sorvhost {

struct ServeOptions {
  std::optional<int> snmpPort;  // default: the back end's, from the seed
  std::string snmpAddress = "127.0.0.1";
  std::optional<std::string> trapReceiver;  // ADDRESS:PORT
  // The WSD-Print responder's interface: a name, its IPv4 address, or "off".
  std::string wsdInterface = "127.0.0.1";
  int wsdHttpPort = 5357;  // its metadata endpoint; 0: any free port
  bool help = false;
};

}  // namespace varn::sorvhost
