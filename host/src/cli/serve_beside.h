// Handing `serve` to sorv-host-serve. sorv-host carries no network service,
// so that its other commands load none of the services' libraries;
// sorv-host-serve, the same program with the services in, stands beside it
// (built and installed alike) and serves.
#pragma once

namespace varn::sorvhost {

// The serving program's file name.
inline constexpr const char* kServeProgram = "sorv-host-serve";

// Replaces this process with sorv-host-serve beside the running program,
// with the words of `argv` after the program's name as they are. The process
// stays the same one (its id, standard streams, signal dispositions and
// inherited descriptors), so that a shell, a script or a service manager
// that started sorv-host sees serve as that process. Returns only when the
// program cannot be run: the exit status, after the error is reported. Call
// before anything is loaded or written.
int serveBeside(char** argv);

}  // namespace varn::sorvhost
