// The prompt's lines, through libedit where there is one.
#include "line_reader.h"

#include <istream>
#include <ostream>

#include "command_parser.h"
#include "output.h"
#include "secret.h"

#if !defined(_WIN32)
#include <editline/readline.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "varn/regular_file.h"
#endif

namespace varn::sorvhost {
namespace {

#if !defined(_WIN32)
constexpr int kHistoryLines = 1000;

bool blank(const std::string& line) {
  return line.find_first_not_of(" \t\r") == std::string::npos;
}

// Opens the history file with `flags` (O_RDONLY, or O_WRONLY|O_CREAT),
// never through a symbolic link and never waiting on a FIFO; -1 when there
// is none to read, or, with a message on standard error, when something
// other than a regular file is at the name. libedit then uses the open file
// through /proc/self/fd, so that the file checked is the file it uses.
int openHistory(const std::filesystem::path& path, int flags) {
  const int fd =
      ::open(path.c_str(),
             flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  struct stat info {};
  std::string what;
  if (fd < 0) {
    if (errno == ENOENT) return -1;
    what = errno == ELOOP
               ? varn::file::notRegular(path.string(), "a symbolic link").what()
               : path.string() + " cannot be opened: " + std::strerror(errno);
  } else if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    what =
        varn::file::notRegular(path.string(), varn::file::kindOf(info.st_mode))
            .what();
    ::close(fd);
  } else {
    return fd;
  }
  std::cout.flush();
  std::cerr << "sorv-host: "
            << textLine(what + "; the prompt keeps no history in it")
            << std::endl;
  return -1;
}

std::string throughDescriptor(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}
#endif

}  // namespace

bool mayHoldPassword(const std::string& line) {
  if (isSecretKey(line)) return true;
  const ParseResult parsed = parseScript(line, 0);
  if (parsed.error) return true;
  for (const Command& command : parsed.commands) {
    for (const std::string& word : command.words) {
      if (isSecretKey(word)) return true;
    }
  }
  return false;
}

#if defined(_WIN32)
LineReader::LineReader(std::istream& in, std::ostream& out,
                       std::filesystem::path historyFile)
    : in_(in), out_(out), historyFile_(std::move(historyFile)) {}

LineReader::~LineReader() = default;

bool LineReader::read(const std::string& prompt, std::string& line) {
  out_ << prompt << std::flush;
  if (std::getline(in_, line)) return true;
  out_ << '\n';
  return false;
}

void LineReader::remember(const std::string&) {}
#else
LineReader::LineReader(std::istream& in, std::ostream& out,
                       std::filesystem::path historyFile)
    : in_(in), out_(out), historyFile_(std::move(historyFile)) {
  using_history();
  stifle_history(kHistoryLines);
  if (historyFile_.empty()) return;
  const int fd = openHistory(historyFile_, O_RDONLY);
  if (fd < 0) {
    // Not a file of ours: neither read nor written.
    if (std::filesystem::symlink_status(historyFile_).type() !=
        std::filesystem::file_type::not_found) {
      historyFile_.clear();
    }
    return;
  }
  read_history(throughDescriptor(fd).c_str());
  ::close(fd);
}

LineReader::~LineReader() {
  if (!historyFile_.empty()) {
    // Made for its owner alone before anything is written to it.
    const int fd = openHistory(historyFile_, O_WRONLY | O_CREAT);
    if (fd >= 0) {
      ::fchmod(fd, 0600);
      write_history(throughDescriptor(fd).c_str());
      ::close(fd);
    }
  }
  clear_history();
}

bool LineReader::read(const std::string& prompt, std::string& line) {
  out_.flush();
  char* text = readline(prompt.c_str());
  if (text == nullptr) {
    out_ << '\n';
    return false;
  }
  line.assign(text);
  // The typed text may be a password: wiped before it is freed.
  volatile char* bytes = text;
  for (std::size_t i = 0; i < line.size(); ++i) bytes[i] = '\0';
  std::free(text);
  return true;
}

void LineReader::remember(const std::string& line) {
  if (blank(line) || mayHoldPassword(line)) return;
  add_history(line.c_str());
}
#endif

}  // namespace varn::sorvhost
