// `sorv-host serve`: the host kept running with the network services in
// front of the server, until SIGINT, SIGTERM or "quit".
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client/commands.h"
#include "console/log.h"
#include "services/serve_options.h"
#include "sorvi/ISorv.h"

namespace varn::sorvhost {

// Runs between the server's registration and its tear-down: starts the
// agent (where the build has one) on the port of the SNMP back end or of
// `options`, the IPP server and the WSD-Print responder, tells a service
// manager it is ready, reads command lines from standard input and runs
// each as it comes, and returns on SIGINT, SIGTERM or "quit" (or, without
// the agent, at the end of standard input), after the services have
// stopped and let go of every object of the server. SIGHUP reads the
// settings again and serves on. `log` takes serve's lines, from any
// thread. Returns the exit status: 0 when stopped, 1 when the agent could
// not start.
int runServe(const ServeOptions& options, CommandContext& context,
             const std::shared_ptr<iface::sorvi::ISorv>& server,
             const Log& log);

}  // namespace varn::sorvhost
