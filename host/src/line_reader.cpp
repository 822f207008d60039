// The prompt's lines, through libedit where there is one.
#include "line_reader.h"

#include <istream>
#include <ostream>

#include "command_parser.h"
#include "secret.h"

#if !defined(_WIN32)
#include <editline/readline.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace varn::sorvhost {
namespace {

#if !defined(_WIN32)
constexpr int kHistoryLines = 1000;

bool blank(const std::string& line) {
  return line.find_first_not_of(" \t\r") == std::string::npos;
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
  if (!historyFile_.empty()) read_history(historyFile_.c_str());
}

LineReader::~LineReader() {
  if (!historyFile_.empty()) {
    // Made for its owner alone before anything is written to it.
    const int fd = open(historyFile_.c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd >= 0) {
      fchmod(fd, 0600);
      close(fd);
      write_history(historyFile_.c_str());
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
