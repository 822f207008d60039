// The prompt's lines, through libedit where there is one.
#include "line_reader.h"

#include <istream>
#include <ostream>

#include "command_parser.h"
#include "secret.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <histedit.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cwchar>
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
struct LineReader::Editor {};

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
// libedit's own interface rather than its readline emulation: only it gives
// the buffers that hold a typed line, so that they can be wiped.
struct LineReader::Editor {
  EditLine* edit = nullptr;
  History* history = nullptr;
  HistEvent event{};
  std::string prompt;
};

namespace {

char* promptOf(EditLine* edit) {
  void* data = nullptr;
  el_get(edit, EL_CLIENTDATA, &data);
  return &static_cast<std::string*>(data)->at(0);
}

// Overwrites the `size` bytes at `text`, through a volatile pointer so that
// the writes are not dropped.
template <typename Char>
void wipeChars(const Char* text, std::size_t size) {
  volatile Char* bytes = const_cast<Char*>(text);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

}  // namespace

LineReader::LineReader(std::istream& in, std::ostream& out,
                       std::filesystem::path historyFile)
    : in_(in),
      out_(out),
      historyFile_(std::move(historyFile)),
      editor_(std::make_unique<Editor>()) {
  Editor& e = *editor_;
  e.prompt.assign(1, '\0');
  e.history = history_init();
  history(e.history, &e.event, H_SETSIZE, kHistoryLines);
  e.edit = el_init("sorv-host", stdin, stdout, stderr);
  el_set(e.edit, EL_CLIENTDATA, &e.prompt);
  el_set(e.edit, EL_PROMPT, &promptOf);
  el_set(e.edit, EL_EDITOR, "emacs");
  el_set(e.edit, EL_HIST, history, e.history);
  // The terminal is put back as it was before a signal ends the process.
  el_set(e.edit, EL_SIGNAL, 1);
  el_set(e.edit, EL_BIND, "^R", "em-inc-search-prev", nullptr);
  el_source(e.edit, nullptr);  // the user's ~/.editrc
  if (!historyFile_.empty()) {
    history(e.history, &e.event, H_LOAD, historyFile_.c_str());
  }
}

LineReader::~LineReader() {
  Editor& e = *editor_;
  if (!historyFile_.empty()) {
    // Made for its owner alone before anything is written to it.
    const int fd = open(historyFile_.c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd >= 0) {
      fchmod(fd, 0600);
      close(fd);
      history(e.history, &e.event, H_SAVE, historyFile_.c_str());
    }
  }
  el_end(e.edit);
  history(e.history, &e.event, H_CLEAR);
  history_end(e.history);
}

bool LineReader::read(const std::string& prompt, std::string& line) {
  Editor& e = *editor_;
  out_.flush();
  std::fflush(stdout);
  e.prompt = prompt;
  e.prompt.push_back('\0');
  int count = 0;
  const char* text = el_gets(e.edit, &count);
  if (text == nullptr || count <= 0) {
    out_ << '\n';
    return false;
  }
  const std::size_t size = static_cast<std::size_t>(count);
  line.assign(text, size);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  // The typed text may be a password: libedit's copies of it are wiped,
  // the one it returned and the line it edited.
  wipeChars(text, size);
  const LineInfoW* edited = el_wline(e.edit);
  if (edited != nullptr && edited->lastchar > edited->buffer) {
    wipeChars(edited->buffer,
              static_cast<std::size_t>(edited->lastchar - edited->buffer));
  }
  return true;
}

void LineReader::remember(const std::string& line) {
  if (blank(line) || mayHoldPassword(line)) return;
  history(editor_->history, &editor_->event, H_ENTER, line.c_str());
}
#endif

}  // namespace varn::sorvhost
