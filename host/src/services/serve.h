// `sorv-host serve`: the host kept running with the SNMP agent in front of
// the server, until SIGINT or SIGTERM.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client/commands.h"
#include "services/serve_options.h"
#include "sorvi/ISorv.h"

namespace varn::sorvhost {

// Runs between the server's registration and its tear-down: starts the
// agent (where the build has one) on the port of the SNMP back end or of
// `options`, reads command lines from standard input and runs each as it
// comes, and returns on SIGINT or SIGTERM (or, without the agent, at the end
// of standard input), after the agent has stopped and let go of every
// object of the server. `note` prints one line to standard error, from any
// thread. Returns the exit status: 0 when stopped by a signal, 1 when the
// agent could not start.
int runServe(const ServeOptions& options, CommandContext& context,
             const std::shared_ptr<iface::sorvi::ISorv>& server,
             const std::function<void(const std::string&)>& note);

}  // namespace varn::sorvhost
