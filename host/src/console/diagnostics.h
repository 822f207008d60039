// What the host writes to standard error besides the trace records: its
// notes (what it created, what it does), the server's events and its
// errors. In the text and tsv formats each is a line "sorv-host: ..."; in
// the json format each is one JSON object on a line of its own, so that a
// program reads standard error as it reads standard output:
//   {"message": TEXT}                      a note or a command's message
//   {"event": CODE, "message": TEXT}       a diagnostic event of the server
//   {"error": CODE, "message": TEXT, ...}  an error, see ErrorReport
// The format is the process's, set once before anything is written;
// writing may then happen from any thread, a line at a time.
#pragma once

#include <string>

#include "console/log.h"
#include "console/output.h"

namespace varn::sorvhost {

// The stable codes of the "error" member; each goes with an exit status.
namespace errors {
inline constexpr const char* kUsage = "usage";      // bad options or command: 2
inline constexpr const char* kFailed = "failed";    // a command failed: 1
inline constexpr const char* kLibrary = "library";  // cannot load it: 3
inline constexpr const char* kSetup = "setup";    // the data folder or store: 1
inline constexpr const char* kServer = "server";  // the server failed: 1
inline constexpr const char* kServe = "serve";    // serve cannot serve: 1
inline constexpr const char* kOutput = "output";  // lost output: 1
}  // namespace errors

struct ErrorReport {
  const char* code = errors::kFailed;
  std::string message;
  std::string command;  // the command that failed, if one did
  std::string file;     // the script's file, if it came from one
  int line = 0;         // its line, 0 for none
};

// The format of what follows; text until it is set.
void setDiagnosticsFormat(Format format);
Format diagnosticsFormat();

// A note's line (without its end) in `format`.
std::string noteLine(Format format, const std::string& text);

void writeNote(const std::string& text);
// While serve runs its notes, events and errors are log lines: with a log
// set, notes go to it at info, events at warning and errors at error, in
// place of the lines above. An empty Log puts the lines back.
void setDiagnosticsLog(Log log);
// One whole line on standard error, whichever thread writes it.
void writeDiagnosticsLine(const std::string& line);
void writeServerEvent(int code, const std::string& text);
void writeError(const ErrorReport& report);

}  // namespace varn::sorvhost
