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
  bool help = false;
};

}  // namespace varn::sorvhost
