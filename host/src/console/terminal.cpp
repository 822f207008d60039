// Terminal input without echo: termios on POSIX, the console mode on Windows.
#include "console/terminal.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <optional>

#include "console/signal_wait.h"
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace varn::sorvhost {

#if defined(_WIN32)

bool stdinIsTerminal() { return _isatty(_fileno(stdin)) != 0; }
bool stdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

bool writeStandardOutput(const std::string& text, std::string& error) {
  std::cout.flush();
  std::fflush(stdout);
  // The text's own line ends, not the console's.
  const int mode = _setmode(_fileno(stdout), _O_BINARY);
  std::size_t done = 0;
  while (done < text.size()) {
    const int n = _write(_fileno(stdout), text.data() + done,
                         static_cast<unsigned>(text.size() - done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (mode != -1) _setmode(_fileno(stdout), mode);
  if (done < text.size()) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

bool readHiddenLine(const std::string& prompt, Secret& line,
                    std::string& error) {
  HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) {
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    error = "there is no console to ask on";
    return false;
  }
  HANDLE out = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  const auto say = [&](const std::string& text) {
    DWORD written = 0;
    if (out != INVALID_HANDLE_VALUE) {
      WriteConsoleA(out, text.data(), static_cast<DWORD>(text.size()), &written,
                    nullptr);
    }
  };
  // Echo goes off before the prompt shows, so nothing typed after it shows.
  SetConsoleMode(in, (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) &
                         ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  say(prompt);
  line.text().clear();
  bool ended = false;
  for (;;) {
    char c = 0;
    DWORD got = 0;
    if (!ReadConsoleA(in, &c, 1, &got, nullptr) || got == 0) {
      ended = true;
      break;
    }
    if (c == '\n') break;
    if (c != '\r') line.text() += c;
  }
  SetConsoleMode(in, mode);
  say("\r\n");
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  CloseHandle(in);
  if (ended && line.empty()) {
    error = "the input ended";
    return false;
  }
  return true;
}

#else

bool stdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }
bool stdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool writeStandardOutput(const std::string& text, std::string& error) {
  std::cout.flush();
  std::fflush(stdout);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n =
        ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? std::strerror(errno) : "nothing was written";
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

// The terminal to restore should a signal end or stop the process while
// echo is off, and the silent state to go back to when it goes on.
volatile sig_atomic_t gTerminal = -1;
struct termios gSaved;
struct termios gQuiet;

extern "C" void restoreAndRaise(int signo) {
  if (gTerminal >= 0) tcsetattr(gTerminal, TCSANOW, &gSaved);
  std::signal(signo, SIG_DFL);
  std::raise(signo);
}

// Ctrl-Z: the terminal as it was while stopped, silent again once resumed
// (by fg, or any SIGCONT). SIGTSTP is unblocked for the stop to happen here.
extern "C" void stopAndResume(int) {
  const int saved = errno;
  if (gTerminal >= 0) tcsetattr(gTerminal, TCSANOW, &gSaved);
  std::signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  // Resumed; a stop that did not happen (an orphaned process group) ends
  // here too.
  std::signal(SIGTSTP, stopAndResume);
  if (gTerminal >= 0) tcsetattr(gTerminal, TCSANOW, &gQuiet);
  errno = saved;
}

// Resumed after a stop that no handler saw (SIGSTOP): silent again.
extern "C" void silenceAgain(int) {
  const int saved = errno;
  if (gTerminal >= 0) tcsetattr(gTerminal, TCSANOW, &gQuiet);
  errno = saved;
}

struct Handled {
  int signo;
  void (*handler)(int);
};
// Ctrl-C cancels the entry: the handler marks it and wakes the read
// through the pipe `gCancel`, which the read waits on beside the terminal
// (the signal may come before the wait starts, or reach another thread).
volatile sig_atomic_t gCancelled = 0;
int gCancel[2] = {-1, -1};

extern "C" void cancelEntry(int) {
  const int saved = errno;
  gCancelled = 1;
  if (gCancel[1] >= 0) {
    const char byte = 0;
    const ssize_t ignored = write(gCancel[1], &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

constexpr Handled kSignals[] = {
    {SIGINT, cancelEntry},     {SIGTERM, restoreAndRaise},
    {SIGHUP, restoreAndRaise}, {SIGQUIT, restoreAndRaise},
    {SIGTSTP, stopAndResume},  {SIGCONT, silenceAgain}};

// Writes to the terminal; a prompt that does not show is no reason to stop.
void say(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

bool readHiddenLine(const std::string& prompt, Secret& line,
                    std::string& error) {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = "there is no terminal to ask on";
    return false;
  }
  struct termios saved;
  if (tcgetattr(fd, &saved) != 0) {
    close(fd);
    error = "there is no terminal to ask on";
    return false;
  }

  struct sigaction previous[sizeof kSignals / sizeof kSignals[0]];
  struct termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
  quiet.c_lflag |= ECHONL | ICANON;
  gSaved = saved;
  gQuiet = quiet;
  gTerminal = fd;
  gCancelled = 0;
  if (pipe2(gCancel, O_CLOEXEC | O_NONBLOCK) != 0) gCancel[0] = gCancel[1] = -1;
  // The signals are taken in the wait for a key, in this thread.
  std::optional<SignalWait> wait;
  wait.emplace(std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP, SIGQUIT,
                                          SIGTSTP, SIGCONT});
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    struct sigaction action = {};
    action.sa_handler = kSignals[i].handler;
    sigemptyset(&action.sa_mask);
    sigaction(kSignals[i].signo, &action, &previous[i]);
  }
  // Echo goes off before the prompt shows, so nothing typed after it shows.
  tcsetattr(fd, TCSAFLUSH, &quiet);
  say(fd, prompt);

  line.text().clear();
  bool ended = false;
  for (;;) {
    if (gCancelled) break;
    pollfd waits[2] = {{fd, POLLIN, 0}, {gCancel[0], POLLIN, 0}};
    if (wait->poll(waits, gCancel[0] >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      ended = true;
      break;
    }
    if (gCancelled) break;
    if (waits[0].revents == 0) continue;
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      ended = true;
      break;
    }
    if (c == '\n') break;
    if (c != '\r') line.text() += c;
  }
  const bool cancelled = gCancelled != 0;

  tcsetattr(fd, TCSANOW, &saved);
  gTerminal = -1;
  // A signal still pending reaches these handlers before the old ones are
  // back.
  wait.reset();
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    sigaction(kSignals[i].signo, &previous[i], nullptr);
  }
  for (int& end : gCancel) {
    if (end >= 0) close(end);
    end = -1;
  }
  // No newline was echoed for a line cut short.
  if (ended || cancelled) say(fd, "\n");
  close(fd);
  if (cancelled) {
    wipe(line.text());
    line.text().clear();
    error = kEntryCancelled;
    return false;
  }
  if (ended && line.empty()) {
    error = "the input ended";
    return false;
  }
  return true;
}

#endif

}  // namespace varn::sorvhost
