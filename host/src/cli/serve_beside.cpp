// Handing `serve` to sorv-host-serve (POSIX).
#include "cli/serve_beside.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "client/library.h"
#include "client/script_runner.h"
#include "console/diagnostics.h"

namespace varn::sorvhost {

int serveBeside(char** argv) {
  const std::string path = programFolder() + kServeProgram;
  // Nothing written so far may be lost with this process's buffers.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // argv[0] stays: ps shows the command as it was typed.
  ::execv(path.c_str(), argv);
  const int error = errno;
  ErrorReport report;
  report.code = errors::kServe;
  report.message = "serve: cannot run " + path + ": " + std::strerror(error) +
                   " (serve runs in " + kServeProgram +
                   ", which is built and installed beside sorv-host)";
  writeError(report);
  return kExitFailed;
}

}  // namespace varn::sorvhost
