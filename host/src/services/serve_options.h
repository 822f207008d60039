// The options of `sorv-host serve`, which follow its word; cli/options.cpp
// parses them, services/serve.cpp acts on them.
#pragma once

#include <optional>
#include <string>

namespace varn::sorvhost {

struct ServeOptions {
  // The SNMP agent's UDP port (default: the back end's, from the seed);
  // 0 takes a free port, which serve names at start.
  std::optional<int> snmpPort;
  std::string snmpAddress = "127.0.0.1";
  std::optional<std::string> trapReceiver;  // ADDRESS:PORT
  // The IPP server's TCP port (default: ipp.port of the seed); 0 takes a
  // free port, which serve names at start.
  std::optional<int> ippPort;
  std::string ippAddress = "127.0.0.1";
  // The WSD-Print responder's interface: a name, its IPv4 address, or "off".
  std::string wsdInterface = "127.0.0.1";
  int wsdHttpPort = 5357;  // its metadata endpoint; 0: any free port
  // Whether the IPP server is announced by DNS-SD (through avahi-daemon).
  bool dnsSd = true;
  // --log-format json: serve's log lines as one JSON object each.
  bool logJson = false;
  bool help = false;
  bool version = false;
};

}  // namespace varn::sorvhost
