// The interactive prompt's lines. On Linux they come through libedit, with
// line editing and a history kept in a file; on Windows the console edits
// the line itself. libedit rather than GNU readline: readline's GPL would
// bind the whole host, libedit's BSD licence does not.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>

namespace varn::sorvhost {

// True for a line that may hold a password, which no history ever keeps:
// one that names a password key (see isSecretKey), also after its quotes
// are taken away, or one that is not a valid command line at all.
bool mayHoldPassword(const std::string& line);

// Reads lines typed at a terminal. One at a time: it handles the process's
// signals while it reads. A line may hold a password ("set KEY=VALUE"):
// libedit's copies of it (the returned text and the line being edited) are
// wiped before read() returns, and no such line enters the history.
// Out of the host's reach: libedit's kill buffer (text cut with Ctrl-U,
// Ctrl-W) and the line it keeps while one moves through the history.
class LineReader {
 public:
  // `in` and `out` are used where libedit is not (Windows); the history is
  // read from `historyFile` and written back, readable by its owner only,
  // at each line remembered and when the reader goes, so that no way out
  // of the process (a signal, a closed terminal) loses a line that ran. An
  // empty path keeps no history.
  LineReader(std::istream& in, std::ostream& out,
             std::filesystem::path historyFile);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Shows `prompt` and reads a line; false at the end of input, and when
  // Ctrl-C (SIGINT) came while it waited (then interrupted() is true and
  // the line typed so far is dropped). SIGINT keeps its own action at any
  // other time.
  bool read(const std::string& prompt, std::string& line);
  bool interrupted() const { return interrupted_; }
  // Adds `line` to the history, unless it is blank or mayHoldPassword(),
  // and writes the history file. The prompt hands it only lines that ran
  // without a failure.
  void remember(const std::string& line);

 private:
  struct Editor;  // libedit's state, where there is libedit
  void save();    // writes the history file, if there is one

  std::istream& in_;
  std::ostream& out_;
  std::filesystem::path historyFile_;
  std::unique_ptr<Editor> editor_;
  bool interrupted_ = false;
};

}  // namespace varn::sorvhost
