// Spawning the host: fork and exec on POSIX, CreateProcess on Windows.
#include "process.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#endif

namespace fs = std::filesystem;

namespace varn::sorvhost::test {
namespace {

constexpr auto kTimeout = std::chrono::seconds(60);

std::string readFile(const fs::path& path) {
  // Output sent to a device (a test's /dev/full) is not read back.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::string();
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

struct Files {
  fs::path in, out, err;
};

// The standard files of a process about to start in `workDir`. Its output
// files are emptied here, before it starts: a process killed before it
// opened them would otherwise leave the output of the one before it in the
// same folder to be read as its own.
Files prepareFiles(const std::string& workDir, const std::string& input) {
  const fs::path dir = fs::absolute(workDir);
  Files f{dir / ".stdin", dir / ".stdout", dir / ".stderr"};
  std::ofstream(f.in, std::ios::binary) << input;
  std::ofstream(f.out, std::ios::binary | std::ios::trunc);
  std::ofstream(f.err, std::ios::binary | std::ios::trunc);
  return f;
}

}  // namespace

#if defined(_WIN32)

std::string selfDirectory() {
  char buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  std::string self(buffer, n);
  return self.substr(0, self.find_last_of("\\/") + 1);
}

namespace {

// Quotes a word for the command line as the C run-time splits it.
std::string quoteArg(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
    return arg;
  }
  std::string q = "\"";
  std::size_t slashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"')
      q.append(slashes * 2 + 1, '\\');
    else
      q.append(slashes, '\\');
    slashes = 0;
    q += c;
  }
  q.append(slashes * 2, '\\');
  q += '"';
  return q;
}

HANDLE openInherited(const fs::path& path, bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileA(
      path.string().c_str(), write ? GENERIC_WRITE : GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
      write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

namespace {

class WindowsProcess : public RunningProcess {
 public:
  WindowsProcess(PROCESS_INFORMATION pi, Files f) : pi_(pi), f_(std::move(f)) {}
  ~WindowsProcess() override {
    if (pi_.hProcess != nullptr) {
      kill();
      WaitForSingleObject(pi_.hProcess, INFINITE);
      close();
    }
  }

  ProcessResult wait(std::chrono::milliseconds limit) override {
    ProcessResult result;
    const DWORD waited =
        WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(limit.count()));
    DWORD code = 0;
    if (waited == WAIT_OBJECT_0 && !killed_ &&
        GetExitCodeProcess(pi_.hProcess, &code)) {
      result.exitCode = static_cast<int>(code);
    } else {
      TerminateProcess(pi_.hProcess, 1);
      WaitForSingleObject(pi_.hProcess, INFINITE);
    }
    close();
    result.out = readFile(f_.out);
    result.err = readFile(f_.err);
    return result;
  }

  void kill() override {
    killed_ = true;
    TerminateProcess(pi_.hProcess, 1);
  }
  std::string outputSoFar() const override { return readFile(f_.out); }

 private:
  void close() {
    CloseHandle(pi_.hThread);
    CloseHandle(pi_.hProcess);
    pi_.hProcess = nullptr;
  }

  PROCESS_INFORMATION pi_;
  Files f_;
  bool killed_ = false;
};

}  // namespace

std::unique_ptr<RunningProcess> startProcess(
    const std::string& program, const std::vector<std::string>& args,
    const std::string& workDir, const std::string& input) {
  const Files f = prepareFiles(workDir, input);
  std::string commandLine = quoteArg(program);
  for (const std::string& arg : args) commandLine += " " + quoteArg(arg);

  PROCESS_INFORMATION pi{};
  const std::string dir = fs::absolute(workDir).string();
  // A wine busy with many processes now and then fails a start: a few
  // tries, a moment apart, before the test hears of it.
  constexpr int kStartTries = 3;
  BOOL started = FALSE;
  for (int attempt = 0; attempt < kStartTries && !started; ++attempt) {
    if (attempt > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = openInherited(f.in, false);
    si.hStdOutput = openInherited(f.out, true);
    si.hStdError = openInherited(f.err, true);
    // No console of its own: the host finds no terminal to ask on.
    const bool filesOpen = si.hStdInput != INVALID_HANDLE_VALUE &&
                           si.hStdOutput != INVALID_HANDLE_VALUE &&
                           si.hStdError != INVALID_HANDLE_VALUE;
    started = filesOpen && CreateProcessA(nullptr, commandLine.data(), nullptr,
                                          nullptr, TRUE, DETACHED_PROCESS,
                                          nullptr, dir.c_str(), &si, &pi);
    if (!started) {
      // Why, in the test's output: a failed start is otherwise only
      // "cannot start".
      std::cerr << "startProcess: try " << attempt + 1 << " of " << program
                << ": " << (filesOpen ? "CreateProcess" : "opening its files")
                << " failed with Windows error " << GetLastError() << "\n";
    }
    CloseHandle(si.hStdInput);
    CloseHandle(si.hStdOutput);
    CloseHandle(si.hStdError);
  }
  if (!started) return nullptr;
  return std::make_unique<WindowsProcess>(pi, f);
}

ProcessResult runProcess(const std::string& program,
                         const std::vector<std::string>& args,
                         const std::string& workDir, const std::string& input) {
  std::unique_ptr<RunningProcess> process =
      startProcess(program, args, workDir, input);
  if (!process) {
    ProcessResult result;
    result.err = "cannot start " + program;
    return result;
  }
  return process->wait(
      std::chrono::duration_cast<std::chrono::milliseconds>(kTimeout));
}

#else

std::string selfDirectory() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  std::string self(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  return self.substr(0, self.find_last_of('/') + 1);
}

namespace {

// Forks and execs; in the child `setUp` runs first. Returns the pid.
// With `redirect` the standard files are those of `f`; without, `setUp`
// has set them.
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& workDir, const Files& f, bool redirect,
            const std::function<void()>& setUp) {
  std::vector<std::string> argvStrings{program};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const std::string dir = fs::absolute(workDir).string();
  const std::string in = f.in.string(), out = f.out.string(),
                    err = f.err.string();

  const pid_t pid = fork();
  if (pid != 0) return pid;
  setUp();
  if (redirect) {
    const int fdIn = open(in.c_str(), O_RDONLY);
    const int fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int fdErr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fdIn < 0 || fdOut < 0 || fdErr < 0 || dup2(fdIn, 0) < 0 ||
        dup2(fdOut, 1) < 0 || dup2(fdErr, 2) < 0) {
      _exit(126);
    }
  }
  if (chdir(dir.c_str()) != 0) _exit(126);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// Waits for `pid` until the deadline, then kills it; its exit code or -1.
int reap(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

namespace {

class PosixProcess : public RunningProcess {
 public:
  PosixProcess(pid_t pid, Files f) : pid_(pid), f_(std::move(f)) {}
  ~PosixProcess() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  ProcessResult wait(std::chrono::milliseconds limit) override {
    ProcessResult result;
    result.exitCode = reap(pid_, std::chrono::steady_clock::now() + limit);
    pid_ = -1;
    result.out = readFile(f_.out);
    result.err = readFile(f_.err);
    return result;
  }

  void kill() override {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  std::string outputSoFar() const override { return readFile(f_.out); }

 private:
  pid_t pid_;
  Files f_;
};

}  // namespace

std::unique_ptr<RunningProcess> startProcess(
    const std::string& program, const std::vector<std::string>& args,
    const std::string& workDir, const std::string& input) {
  const Files f = prepareFiles(workDir, input);
  // A session of its own has no controlling terminal.
  const pid_t pid = spawn(program, args, workDir, f, true, [] { setsid(); });
  if (pid < 0) return nullptr;
  return std::make_unique<PosixProcess>(pid, f);
}

ProcessResult runProcess(const std::string& program,
                         const std::vector<std::string>& args,
                         const std::string& workDir, const std::string& input) {
  std::unique_ptr<RunningProcess> process =
      startProcess(program, args, workDir, input);
  if (!process) return ProcessResult();
  return process->wait(
      std::chrono::duration_cast<std::chrono::milliseconds>(kTimeout));
}

namespace {

// Talks with `pid` over the pseudo-terminal `master`: each time the terminal
// output so far ends with the next step's prompt, its text is typed. Then
// collects what the process left.
// Waits until the terminal no longer echoes: the line editor writes its
// prompt before it puts the terminal in raw mode, and a password prompt may
// too. Typed in between, a line would be echoed twice, once by the
// terminal and once by the editor. The wait is long (half a minute), for a
// sanitized host on a busy machine; it ends as soon as the echo is off.
void waitForNoEcho(int slave) {
  termios mode{};
  for (int i = 0; i < 30000; ++i) {
    if (tcgetattr(slave, &mode) != 0 || (mode.c_lflag & ECHO) == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

ProcessResult converse(int master, int slaveHere, pid_t pid, pid_t stepPid,
                       const Files& f, const std::vector<TerminalStep>& steps) {
  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  std::size_t next = 0;
  // Where the output stood at the last write: a prompt counts only when it
  // comes after it. The output still ends with the prompt just answered
  // until the program reads what was typed, and a line typed then would
  // arrive ahead of the program's next read.
  std::size_t answeredUpTo = 0;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char buffer[256];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;  // the terminal's last user has gone
      result.terminal.append(buffer, static_cast<std::size_t>(n));
    }
    if (next < steps.size() &&
        result.terminal.size() >= answeredUpTo + steps[next].prompt.size() &&
        result.terminal.compare(
            result.terminal.size() - steps[next].prompt.size(),
            steps[next].prompt.size(), steps[next].prompt) == 0) {
      if (steps[next].before) steps[next].before(stepPid);
      waitForNoEcho(slaveHere);
      const std::string& typed = steps[next].typed;
      if (write(master, typed.data(), typed.size()) < 0) break;
      answeredUpTo = result.terminal.size();
      ++next;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        result.coreDumped = WCOREDUMP(status);
      }
      // What it wrote last may still wait in the terminal.
      char buffer[256];
      ssize_t n = 0;
      while (poll(&p, 1, 0) > 0 &&
             (n = read(master, buffer, sizeof buffer)) > 0) {
        result.terminal.append(buffer, static_cast<std::size_t>(n));
      }
      close(master);
      close(slaveHere);
      result.out = readFile(f.out);
      result.err = readFile(f.err);
      return result;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
  }
  close(master);
  close(slaveHere);
  result.exitCode = reap(pid, deadline);
  result.out = readFile(f.out);
  result.err = readFile(f.err);
  return result;
}

// A new pseudo-terminal: its master, and its slave's name; -1 on failure.
int openTerminal(std::string& slave) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    if (master >= 0) close(master);
    return -1;
  }
  slave = ptsname(master);
  return master;
}

}  // namespace

ProcessResult runWithTerminal(const std::string& program,
                              const std::vector<std::string>& args,
                              const std::string& workDir,
                              const std::string& input,
                              const std::vector<std::string>& prompts,
                              const std::string& answer) {
  std::string slave;
  const int master = openTerminal(slave);
  if (master < 0) {
    ProcessResult result;
    result.err = "no pseudo-terminal";
    return result;
  }
  // Held open here too, so that reading the master does not fail while the
  // host has not opened its terminal yet.
  const int slaveHere = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  const Files f = prepareFiles(workDir, input);
  const pid_t pid = spawn(program, args, workDir, f, true, [&] {
    setsid();
    // The first terminal a session leader opens becomes its terminal.
    const int fd = open(slave.c_str(), O_RDWR);
    if (fd >= 0) close(fd);  // the terminal stays the session's
  });
  std::vector<TerminalStep> steps;
  for (const std::string& prompt : prompts)
    steps.push_back({prompt, answer + "\n"});
  return converse(master, slaveHere, pid, pid, f, steps);
}

ProcessResult runAtTerminal(const std::string& program,
                            const std::vector<std::string>& args,
                            const std::string& workDir,
                            const std::vector<TerminalStep>& steps,
                            bool asJob) {
  std::string slave;
  const int master = openTerminal(slave);
  if (master < 0) {
    ProcessResult result;
    result.err = "no pseudo-terminal";
    return result;
  }
  const int slaveHere = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  // Where the session's leader says which process the job is.
  int jobPipe[2] = {-1, -1};
  if (asJob && pipe2(jobPipe, O_CLOEXEC) != 0) {
    close(master);
    close(slaveHere);
    ProcessResult result;
    result.err = "no pipe";
    return result;
  }
  const Files f = prepareFiles(workDir, std::string());
  const pid_t pid = spawn(program, args, workDir, f, false, [&] {
    setsid();
    const int fd = open(slave.c_str(), O_RDWR);
    if (fd < 0 || dup2(fd, 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) {
      _exit(126);
    }
    if (fd > 2) close(fd);
    // A terminal type that the line editor knows, whatever the caller has.
    setenv("TERM", "vt100", 1);
    if (!asJob) return;
    // As a job-control shell runs a command: in a process group of its
    // own, in the foreground, its parent staying in the session. A process
    // group with no such parent is orphaned, and Ctrl-Z never stops it.
    const pid_t job = fork();
    if (job < 0) _exit(126);
    if (job == 0) {
      setpgid(0, 0);
      std::signal(SIGTTOU, SIG_IGN);
      tcsetpgrp(0, getpid());
      std::signal(SIGTTOU, SIG_DFL);
      return;  // on to the program
    }
    if (write(jobPipe[1], &job, sizeof job) != sizeof job) _exit(126);
    int status = 0;
    while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
    }
    // Ends as the job did.
    if (WIFSIGNALED(status)) {
      std::signal(WTERMSIG(status), SIG_DFL);
      ::kill(getpid(), WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
  });
  pid_t stepPid = pid;
  if (asJob) {
    close(jobPipe[1]);
    if (pid < 0 || read(jobPipe[0], &stepPid, sizeof stepPid) !=
                       static_cast<ssize_t>(sizeof stepPid)) {
      stepPid = pid;
    }
    close(jobPipe[0]);
  }
  return converse(master, slaveHere, pid, stepPid, f, steps);
}

#endif

}  // namespace varn::sorvhost::test
