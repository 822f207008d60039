// Running a program as a separate process for the end-to-end tests: its
// standard input from a text, its outputs collected, no terminal of its own
// unless one is asked for.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace varn::sorvhost::test {

struct ProcessResult {
  int exitCode = -1;        // -1 when it could not run or was killed
  std::string out;          // standard output, "\r\n" turned into "\n"
  std::string err;          // standard error, the same
  std::string terminal;     // what it wrote to its terminal, if it had one
  int signal = 0;           // the signal that ended it, if one did (POSIX)
  bool coreDumped = false;  // and whether that left a core dump
};

// The folder of the running executable, with its separator at the end.
std::string selfDirectory();

// Runs `program` with `args` in the folder `workDir`, feeding it `input`.
// The process is killed after a minute.
ProcessResult runProcess(const std::string& program,
                         const std::vector<std::string>& args,
                         const std::string& workDir, const std::string& input);

// A process started by startProcess() and not yet waited for. Its outputs
// go to files in its working folder, emptied before it starts, so each
// running process needs a folder of its own.
// Destroying it kills and reaps it if it still runs.
class RunningProcess {
 public:
  virtual ~RunningProcess() = default;
  // Waits until the process ends, killing it after `limit`; its result.
  virtual ProcessResult wait(std::chrono::milliseconds limit) = 0;
  // Ends the process at once (SIGKILL; TerminateProcess on Windows).
  virtual void kill() = 0;
  // What it has written to its standard output so far.
  virtual std::string outputSoFar() const = 0;
};

// Starts `program` as runProcess() does, without waiting for it; nothing
// if it cannot be started.
std::unique_ptr<RunningProcess> startProcess(
    const std::string& program, const std::vector<std::string>& args,
    const std::string& workDir, const std::string& input);

#if !defined(_WIN32)
// The same, with a pseudo-terminal as the process's controlling terminal.
// Each time the terminal output so far ends with `prompt`, `answer` is
// typed, as a person would after seeing the prompt.
ProcessResult runWithTerminal(const std::string& program,
                              const std::vector<std::string>& args,
                              const std::string& workDir,
                              const std::string& input,
                              const std::vector<std::string>& prompts,
                              const std::string& answer);

struct TerminalStep {
  std::string prompt;  // typed once the terminal output ends with this
  std::string typed;
  // Called with the process id once the prompt shows, before the typing.
  std::function<void(int pid)> before = nullptr;
};

// The same, with the pseudo-terminal as the process's standard input,
// output and error too (so `out` and `err` stay empty and `terminal` holds
// everything); TERM is vt100. With `asJob` it runs as a job-control shell
// runs a command, so that SIGTSTP stops it (the steps get its pid).
ProcessResult runAtTerminal(const std::string& program,
                            const std::vector<std::string>& args,
                            const std::string& workDir,
                            const std::vector<TerminalStep>& steps,
                            bool asJob = false);
#endif

}  // namespace varn::sorvhost::test
