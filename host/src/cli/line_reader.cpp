// The prompt's lines, through libedit where there is one.
#include "cli/line_reader.h"

#include <istream>
#include <ostream>

#include "client/command_parser.h"
#include "client/completion.h"
#include "console/diagnostics.h"
#include "console/signal_wait.h"
#include "data/secret.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <fcntl.h>
#include <histedit.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <optional>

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
  writeNote(what + "; the prompt keeps no history in it");
  return -1;
}

std::string throughDescriptor(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}
#endif

// A line read as it comes, where there is no line editor.
bool readPlain(std::istream& in, std::ostream& out, const std::string& prompt,
               std::string& line) {
  out << prompt << std::flush;
  if (std::getline(in, line)) return true;
  out << '\n';
  return false;
}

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
  return readPlain(in_, out_, prompt, line);
}

void LineReader::remember(const std::string&) {}

void LineReader::save() {}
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

// libedit, opened when the first prompt starts rather than with the
// program: only the prompt needs it, and loading it (with the libraries it
// needs) made up a good part of every short run's start. Opened once (a
// function-local static, any thread) and never closed; every member null
// when it cannot be opened.
struct Libedit {
  decltype(&el_init) init = nullptr;
  decltype(&el_end) end = nullptr;
  decltype(&el_set) set = nullptr;
  decltype(&el_wset) wset = nullptr;
  decltype(&el_get) get = nullptr;
  decltype(&el_gets) gets = nullptr;
  decltype(&el_wline) wline = nullptr;
  decltype(&el_winsertstr) winsertstr = nullptr;
  decltype(&el_source) source = nullptr;
  decltype(&history_init) historyInit = nullptr;
  decltype(&history_end) historyEnd = nullptr;
  decltype(&::history) historyCall = nullptr;
};

template <typename Function>
bool bind(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

Libedit openLibedit() {
  Libedit e;
  void* library = dlopen(SORV_LIBEDIT_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return e;
  if (!bind(library, "el_init", e.init) || !bind(library, "el_end", e.end) ||
      !bind(library, "el_set", e.set) || !bind(library, "el_wset", e.wset) ||
      !bind(library, "el_get", e.get) || !bind(library, "el_gets", e.gets) ||
      !bind(library, "el_wline", e.wline) ||
      !bind(library, "el_winsertstr", e.winsertstr) ||
      !bind(library, "el_source", e.source) ||
      !bind(library, "history_init", e.historyInit) ||
      !bind(library, "history_end", e.historyEnd) ||
      !bind(library, "history", e.historyCall)) {
    return Libedit();
  }
  return e;
}

const Libedit& libedit() {
  static const Libedit opened = openLibedit();
  return opened;
}

char* promptOf(EditLine* edit) {
  void* data = nullptr;
  libedit().get(edit, EL_CLIENTDATA, &data);
  return &static_cast<std::string*>(data)->at(0);
}

// Overwrites the `size` bytes at `text`, through a volatile pointer so that
// the writes are not dropped.
template <typename Char>
void wipeChars(const Char* text, std::size_t size) {
  volatile Char* bytes = const_cast<Char*>(text);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

// Set by SIGINT (Ctrl-C) while a line is read. The handler also writes a
// byte to the pipe `wakeUp`, on which readKey() waits beside the terminal:
// the signal may come before the wait starts, and it may be run by another
// thread of the process, neither of which would interrupt a read().
volatile std::sig_atomic_t sawInterrupt = 0;
int wakeUp[2] = {-1, -1};

void onInterrupt(int) {
  const int saved = errno;
  sawInterrupt = 1;
  if (wakeUp[1] >= 0) {
    const char byte = 0;
    const ssize_t ignored = ::write(wakeUp[1], &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

// Empties the wake-up pipe, made on first use.
void resetWakeUp() {
  if (wakeUp[0] < 0 && ::pipe2(wakeUp, O_CLOEXEC | O_NONBLOCK) != 0) {
    wakeUp[0] = wakeUp[1] = -1;
    return;
  }
  char bytes[64];
  while (::read(wakeUp[0], bytes, sizeof bytes) > 0) {
  }
}

// The wait of the read under way, which takes its SIGINT: set while
// el_gets() runs, readKey()'s only caller (null between reads).
const SignalWait* gKeyWait = nullptr;

// libedit's reader of one character: as its own, except that it waits for
// the terminal and the wake-up pipe at once, and ends with -1 (el_gets()
// then returns nothing) once Ctrl-C was seen, wherever the signal landed.
int readKey(EditLine* /*edit*/, wchar_t* out) {
  static std::mbstate_t state{};
  const int fd = ::fileno(stdin);
  *out = L'\0';
  for (;;) {
    if (sawInterrupt) return -1;
    pollfd waits[2] = {{fd, POLLIN, 0}, {wakeUp[0], POLLIN, 0}};
    if (gKeyWait->poll(waits, wakeUp[0] >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (sawInterrupt) return -1;
    if (waits[0].revents == 0) {
      resetWakeUp();  // a byte of an earlier Ctrl-C
      continue;
    }
    char byte = 0;
    const ssize_t n = ::read(fd, &byte, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return n == 0 ? 0 : -1;
    wchar_t wide = L'\0';
    const std::size_t used = std::mbrtowc(&wide, &byte, 1, &state);
    if (used == static_cast<std::size_t>(-2)) continue;  // more to come
    if (used == static_cast<std::size_t>(-1)) {
      state = std::mbstate_t();  // not a character: dropped
      continue;
    }
    *out = wide;
    return 1;
  }
}

// Makes SIGINT end the read rather than the process while it exists; it is
// taken in readKey()'s wait, in the reading thread.
class InterruptsEndTheRead {
 public:
  InterruptsEndTheRead() {
    sawInterrupt = 0;
    resetWakeUp();
    wait_.emplace(std::initializer_list<int>{SIGINT});
    struct sigaction action {};
    action.sa_handler = &onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART
    sigaction(SIGINT, &action, &saved_);
    gKeyWait = &*wait_;
  }
  ~InterruptsEndTheRead() {
    gKeyWait = nullptr;
    wait_.reset();  // a pending Ctrl-C still reaches onInterrupt
    sigaction(SIGINT, &saved_, nullptr);
  }
  InterruptsEndTheRead(const InterruptsEndTheRead&) = delete;
  InterruptsEndTheRead& operator=(const InterruptsEndTheRead&) = delete;

 private:
  std::optional<SignalWait> wait_;
  struct sigaction saved_ {};
};

// The line up to the cursor, as UTF-8, into `text` (wiped by its owner).
void lineBeforeCursor(EditLine* edit, Secret& text) {
  const LineInfoW* line = libedit().wline(edit);
  if (line == nullptr) return;
  std::mbstate_t state{};
  char bytes[MB_LEN_MAX];
  for (const wchar_t* c = line->buffer; c < line->cursor; ++c) {
    const std::size_t n = std::wcrtomb(bytes, *c, &state);
    if (n != static_cast<std::size_t>(-1)) appendSecret(text, bytes, n);
  }
  wipeChars(bytes, sizeof bytes);
}

// Inserts UTF-8 `text` at the cursor.
void insertText(EditLine* edit, const std::string& text) {
  std::wstring wide;
  std::mbstate_t state{};
  for (std::size_t i = 0; i < text.size();) {
    wchar_t c = L'\0';
    const std::size_t used =
        std::mbrtowc(&c, text.data() + i, text.size() - i, &state);
    if (used == 0 || used > text.size() - i) break;
    wide.push_back(c);
    i += used;
  }
  if (!wide.empty()) libedit().winsertstr(edit, wide.c_str());
}

// TAB: the words of completion.h for the word before the cursor. One
// candidate is put in whole (with a blank after it, unless it wants its
// value or is a folder); several put in what they share, and when they
// share no more, they are listed under the line.
unsigned char completeWord(EditLine* edit, int) {
  Secret typed;
  lineBeforeCursor(edit, typed);
  std::vector<std::string> words;
  std::string word;
  for (const char c : typed.text()) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  words.push_back(word);
  wipe(word);
  // A password being typed is no word to complete.
  if (words.size() > 1 && isSecretKey(words.back()) &&
      words.back().find('=') != std::string::npos) {
    for (std::string& each : words) wipe(each);
    return CC_ERROR;
  }
  const Completion completion = complete(words, false);
  const std::string prefix = words.back();
  for (std::string& each : words) wipe(each);
  const std::vector<std::string> candidates =
      completion.files ? fileCompletions(prefix) : completion.words;
  if (candidates.empty()) return CC_ERROR;
  std::string shared = candidates.front();
  for (const std::string& candidate : candidates) {
    std::size_t n = 0;
    while (n < shared.size() && n < candidate.size() &&
           shared[n] == candidate[n]) {
      ++n;
    }
    shared.resize(n);
  }
  if (candidates.size() == 1) {
    const char last = shared.empty() ? ' ' : shared.back();
    if (last != '=' && last != '/') shared += ' ';
  }
  if (shared.size() > prefix.size()) {
    insertText(edit, shared.substr(prefix.size()));
    return CC_REFRESH;
  }
  std::string list = "\n";
  for (const std::string& candidate : candidates) list += candidate + "  ";
  list += '\n';
  std::fputs(list.c_str(), stdout);
  std::fflush(stdout);
  return CC_REDISPLAY;
}

}  // namespace

LineReader::LineReader(std::istream& in, std::ostream& out,
                       std::filesystem::path historyFile)
    : in_(in), out_(out), historyFile_(std::move(historyFile)) {
  const Libedit& lib = libedit();
  if (lib.init == nullptr) {
    writeNote(std::string("the line editor ") + SORV_LIBEDIT_SONAME +
              " cannot be loaded: the prompt reads lines without editing "
              "or history");
    historyFile_.clear();
    return;
  }
  editor_ = std::make_unique<Editor>();
  Editor& e = *editor_;
  e.prompt.assign(1, '\0');
  e.history = lib.historyInit();
  lib.historyCall(e.history, &e.event, H_SETSIZE, kHistoryLines);
  e.edit = lib.init("sorv-host", stdin, stdout, stderr);
  lib.set(e.edit, EL_CLIENTDATA, &e.prompt);
  lib.set(e.edit, EL_PROMPT, &promptOf);
  lib.set(e.edit, EL_EDITOR, "emacs");
  lib.set(e.edit, EL_HIST, lib.historyCall, e.history);
  // The terminal is put back as it was before a signal ends the process.
  lib.set(e.edit, EL_SIGNAL, 1);
  lib.set(e.edit, EL_GETCFN, &readKey);
  lib.set(e.edit, EL_BIND, "^R", "em-inc-search-prev", nullptr);
  // The wide form, with strings that live on: the narrow one copies them
  // and libedit never frees the copies.
  lib.wset(e.edit, EL_ADDFN, L"sorv-complete", L"complete the word",
           &completeWord);
  lib.set(e.edit, EL_BIND, "^I", "sorv-complete", nullptr);
  lib.source(e.edit, nullptr);  // the user's ~/.editrc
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
  lib.historyCall(e.history, &e.event, H_LOAD, throughDescriptor(fd).c_str());
  ::close(fd);
}

void LineReader::save() {
  if (historyFile_.empty() || !editor_) return;
  Editor& e = *editor_;
  // Made for its owner alone before anything is written to it.
  const int fd = openHistory(historyFile_, O_WRONLY | O_CREAT);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  libedit().historyCall(e.history, &e.event, H_SAVE,
                        throughDescriptor(fd).c_str());
  ::close(fd);
}

LineReader::~LineReader() {
  if (!editor_) return;
  Editor& e = *editor_;
  save();
  const Libedit& lib = libedit();
  lib.end(e.edit);
  lib.historyCall(e.history, &e.event, H_CLEAR);
  lib.historyEnd(e.history);
}

bool LineReader::read(const std::string& prompt, std::string& line) {
  // What ran on the last line may have left pieces of it below this frame:
  // the vector registers that copied it, saved there by the first call
  // through a lazy binding. Nothing of it waits on the stack at the prompt.
  wipeStack();
  if (!editor_) return readPlain(in_, out_, prompt, line);
  Editor& e = *editor_;
  out_.flush();
  std::fflush(stdout);
  e.prompt = prompt;
  e.prompt.push_back('\0');
  int count = 0;
  const char* text = nullptr;
  {
    const InterruptsEndTheRead guard;
    text = libedit().gets(e.edit, &count);
    // The characters typed before Ctrl-C count for as much as a line.
    interrupted_ = sawInterrupt != 0;
  }
  // The typed text may be a password: libedit's copies of it are wiped,
  // the one it returned and the line it edited.
  const LineInfoW* edited = libedit().wline(e.edit);
  const auto wipeEdited = [edited] {
    if (edited != nullptr && edited->lastchar > edited->buffer) {
      wipeChars(edited->buffer,
                static_cast<std::size_t>(edited->lastchar - edited->buffer));
    }
  };
  if (text == nullptr || count <= 0 || interrupted_) {
    if (text != nullptr && count > 0) {
      wipeChars(text, static_cast<std::size_t>(count));
    }
    wipeEdited();
    out_ << '\n';
    return false;
  }
  const std::size_t size = static_cast<std::size_t>(count);
  line.assign(text, size);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  wipeChars(text, size);
  wipeEdited();
  return true;
}

void LineReader::remember(const std::string& line) {
  if (!editor_ || blank(line) || mayHoldPassword(line)) return;
  libedit().historyCall(editor_->history, &editor_->event, H_ENTER,
                        line.c_str());
  save();
}
#endif

}  // namespace varn::sorvhost
