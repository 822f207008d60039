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
  // The IPP server's TCP port (default: ipp.port of the seed); 0 takes a
  // free port, which serve names at start.
  std::optional<int> ippPort;
  std::string ippAddress = "127.0.0.1";
  bool help = false;
};

}  // namespace varn::sorvhost
