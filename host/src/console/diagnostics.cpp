// Notes, events and errors on standard error, in the process's format.
#include "console/diagnostics.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>

namespace varn::sorvhost {
namespace {

// Atomic, so that a thread writing a line reads the format without taking gLogMutex.
std::atomic<Format> gFormat{Format::kText};

std::mutex gLogMutex;
Log gLog;  // under gLogMutex

// The log, when serve has set one.
Log currentLog() {
  // Hands out a copy, so the lock is gone before the caller runs the sink: a slow sink holds up no
  // other thread here, and a sink replaced meanwhile stays alive until the call that copied it
  // ends.
  std::lock_guard<std::mutex> lock(gLogMutex);
  return gLog;
}

std::string jsonText(const nlohmann::ordered_json& object) {
  // An indent of -1 keeps the object on one line. With the default handler dump() throws on text
  // that is not valid UTF-8; with replace a bad byte in a message cannot stop the report of it.
  return object.dump(-1, ' ', false,
                     nlohmann::ordered_json::error_handler_t::replace);
}

// One line at a time, whichever thread writes it.
void writeLine(const std::string& line) {
  // A mutex apart from gLogMutex, so that a log's sink can come back here through
  // writeDiagnosticsLine().
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  // Standard output goes first, so that on a shared terminal a note follows the output printed
  // before it.
  std::cout.flush();
  std::cerr << line << std::endl;
}

}  // namespace

void setDiagnosticsFormat(Format format) { gFormat = format; }

Format diagnosticsFormat() { return gFormat; }

std::string noteLine(Format format, const std::string& text) {
  // The tsv format takes this branch too; textLine() turns a line feed in the text into \n, which
  // keeps the note to one line.
  if (format != Format::kJson) return "sorv-host: " + textLine(text);
  nlohmann::ordered_json object;
  object["message"] = text;
  return jsonText(object);
}

void writeNote(const std::string& text) {
  if (const Log log = currentLog()) {
    log.info(text);
    return;
  }
  writeLine(noteLine(gFormat, text));
}

void setDiagnosticsLog(Log log) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  // A thread that copied the old log just before this may still call its sink after the return, so
  // what that sink refers to must outlive such calls.
  gLog = std::move(log);
}

void writeDiagnosticsLine(const std::string& line) { writeLine(line); }

void writeServerEvent(int code, const std::string& text) {
  if (const Log log = currentLog()) {
    // The code goes into the sentence for readers and into a numeric field for programs.
    log.warning("server event " + std::to_string(code) + ": " + text,
                {{"event", code}});
    return;
  }
  if (gFormat != Format::kJson) {
    writeLine("sorv-host: server event " + std::to_string(code) + ": " +
              textLine(text));
    return;
  }
  nlohmann::ordered_json object;
  object["event"] = code;
  object["message"] = text;
  writeLine(jsonText(object));
}

namespace {

// Where an error happened and what failed, before its message in text.
std::string errorPlace(const ErrorReport& report) {
  std::string place;
  if (report.line > 0 && !report.file.empty()) {
    place += report.file + ':' + std::to_string(report.line) + ": ";
  } else if (report.line > 0) {
    place += "line " + std::to_string(report.line) + ": ";
  }
  if (!report.command.empty()) place += report.command + ": ";
  return place;
}

}  // namespace

void writeError(const ErrorReport& report) {
  if (const Log log = currentLog()) {
    LogFields fields{{"error", report.code}};
    if (!report.command.empty()) fields.emplace_back("command", report.command);
    if (!report.file.empty()) fields.emplace_back("file", report.file);
    if (report.line > 0) fields.emplace_back("line", report.line);
    // The message goes in unescaped, since formatLogLine() escapes it for the style it writes.
    log.error(errorPlace(report) + report.message, std::move(fields));
    return;
  }
  if (gFormat != Format::kJson) {
    std::string line = "sorv-host: " + errorPlace(report);
    // A key or value in the message never makes a line of its own.
    writeLine(line + textLine(report.message));
    return;
  }
  nlohmann::ordered_json object;
  object["error"] = report.code;
  object["message"] = report.message;
  if (!report.command.empty()) object["command"] = report.command;
  if (!report.file.empty()) object["file"] = report.file;
  if (report.line > 0) object["line"] = report.line;
  writeLine(jsonText(object));
}

}  // namespace varn::sorvhost
