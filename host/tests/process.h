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
  int exitCode = -1;     // -1 when it could not run or was killed
  std::string out;       // standard output, "\r\n" turned into "\n"
  std::string err;       // standard error, the same
  std::string terminal;  // what it wrote to its terminal, if it had one
};

// The folder of the running executable, with its separator at the end.
std::string selfDirectory();

// Runs `program` with `args` in the folder `workDir`, feeding it `input`.
// The process is killed after a minute.
ProcessResult runProcess(const std::string& program,
                         const std::vector<std::string>& args,
                         const std::string& workDir, const std::string& input);

// A process started by startProcess() and not yet waited for. Its outputs
// go to files in its working folder, so each needs a folder of its own.
// Destroying it kills and reaps it if it still runs.
class RunningProcess {
 public:
  virtual ~RunningProcess() = default;
  // Waits until the process ends, killing it after `limit`; its result.
  virtual ProcessResult wait(std::chrono::milliseconds limit) = 0;
  // Ends the process at once (SIGKILL; TerminateProcess on Windows).
  virtual void kill() = 0;
};

// Starts `program` as runProcess() does, without waiting for it.
std::unique_ptr<RunningProcess> startProcess(
    const std::string& program, const std::vector<std::string>& args,
    const std::string& workDir, const std::string& input);

#if !defined(_WIN32)
// A process with a pseudo-terminal as its controlling terminal, driven line
// by line as a person would. Destroying it kills and reaps it if it still
// runs.
class TerminalSession {
 public:
  TerminalSession(const std::string& program,
                  const std::vector<std::string>& args,
                  const std::string& workDir);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Waits until what the terminal showed since the last type() ends with
  // `text`, at most `limit`; false if it did not, or the process ended.
  bool waitFor(const std::string& text, std::chrono::milliseconds limit);
  // Types `text` at the terminal.
  void type(const std::string& text);
  // Everything the terminal showed so far.
  const std::string& terminal() const { return terminal_; }
  // Waits for the end, killing the process after `limit`.
  ProcessResult finish(std::chrono::milliseconds limit);
  // The process's id, for signals.
  int pid() const { return pid_; }

 private:
  void drain(int timeoutMs);

  int master_ = -1;
  int slave_ = -1;
  int pid_ = -1;
  bool ended_ = false;
  int exitCode_ = -1;
  std::string terminal_;
  std::size_t mark_ = 0;
  std::string workDir_;
};

// The same, with a pseudo-terminal as the process's controlling terminal.
// Each time the terminal output so far ends with `prompt`, `answer` is
// typed, as a person would after seeing the prompt.
ProcessResult runWithTerminal(const std::string& program,
                              const std::vector<std::string>& args,
                              const std::string& workDir,
                              const std::string& input,
                              const std::vector<std::string>& prompts,
                              const std::string& answer);
#endif

}  // namespace varn::sorvhost::test
