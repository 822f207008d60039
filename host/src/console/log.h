// Log: serve's log lines, each with a level, the service that says it and
// named fields (address, port, uri, user) beside its sentence, so that a
// program reads the fields rather than scraping the sentence.
//
// A Log is a cheap copyable handle on a sink, header-only so that any
// service's library takes it without linking the console. Called with a string
// alone it logs that line at info with no fields, so code written against a
// plain `void(const std::string&)` note keeps working; a callable of that
// shape also converts to a Log, which hands it the sentence alone. An
// empty Log drops everything. The sink may be called from any thread; it
// does its own locking (the process's sink writes whole lines).
//
// formatLogLine() words a record for standard error: under the journal
// (JOURNAL_STREAM names standard error) with sd-daemon's "<N>" priority
// prefix, elsewhere after an ISO 8601 UTC time and the level's name, or as
// one JSON object a line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace varn::sorvhost {

// syslog's priorities, as the journal reads them.
enum class LogLevel { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6 };

const char* logLevelName(LogLevel level);

struct LogField {
  LogField(std::string name, std::string value)
      : name(std::move(name)), value(std::move(value)) {}
  LogField(std::string name, const char* value)
      : name(std::move(name)), value(value) {}
  LogField(std::string name, std::int64_t value)
      : name(std::move(name)), value(std::to_string(value)), number(true) {}
  LogField(std::string name, int value)
      : LogField(std::move(name), static_cast<std::int64_t>(value)) {}

  std::string name;
  std::string value;
  bool number = false;  // a JSON number rather than a string
};

using LogFields = std::vector<LogField>;

struct LogRecord {
  LogLevel level = LogLevel::kInfo;
  std::string service;  // "serve", "snmp", "ipp", "wsd"
  std::string message;
  LogFields fields;
};

class Log {
 public:
  using Sink = std::function<void(const LogRecord&)>;

  Log() = default;
  Log(std::nullptr_t) {}  // NOLINT: as a std::function note takes nullptr
  Log(Sink sink, std::string service)
      : sink_(std::move(sink)), service_(std::move(service)) {}

  // A plain line sink: it gets each record's sentence alone.
  template <typename F, typename = std::enable_if_t<
                            !std::is_same_v<std::decay_t<F>, Log> &&
                            !std::is_same_v<std::decay_t<F>, Sink> &&
                            std::is_invocable_v<F&, const std::string&> &&
                            !std::is_invocable_v<F&, const LogRecord&> > >
  Log(F plain) {  // NOLINT: converting, so that a plain note assigns
    if constexpr (std::is_constructible_v<bool, const F&>) {
      if (!static_cast<bool>(plain)) return;
    }
    sink_ = [plain = std::move(plain)](const LogRecord& record) mutable {
      plain(record.message);
    };
  }

  // The same sink, for another service.
  Log forService(std::string service) const { return Log(sink_, service); }
  const std::string& service() const { return service_; }

  void operator()(const std::string& message) const {
    write(LogLevel::kInfo, message, {});
  }
  void error(const std::string& message, LogFields fields = {}) const {
    write(LogLevel::kError, message, std::move(fields));
  }
  void warning(const std::string& message, LogFields fields = {}) const {
    write(LogLevel::kWarning, message, std::move(fields));
  }
  void notice(const std::string& message, LogFields fields = {}) const {
    write(LogLevel::kNotice, message, std::move(fields));
  }
  void info(const std::string& message, LogFields fields = {}) const {
    write(LogLevel::kInfo, message, std::move(fields));
  }
  void write(LogLevel level, const std::string& message,
             LogFields fields) const {
    if (!sink_) return;
    LogRecord record;
    record.level = level;
    record.service = service_;
    record.message = message;
    record.fields = std::move(fields);
    sink_(record);
  }

  explicit operator bool() const { return static_cast<bool>(sink_); }

 private:
  Sink sink_;
  std::string service_;
};

enum class LogStyle {
  kText,     // "2027-01-04T22:28:14.123Z info sorv-host: ..."
  kJournal,  // "<6>sorv-host: ..."
  kJson,     // {"time":...,"level":...,"service":...,"message":...,...}
};

// The line (without its end) for `record` at `now`; a sentence never
// makes more than one line.
std::string formatLogLine(const LogRecord& record, LogStyle style,
                          std::chrono::system_clock::time_point now);

// `now` as ISO 8601 in UTC with milliseconds: 2027-01-04T22:28:14.123Z.
std::string isoTime(std::chrono::system_clock::time_point now);

// Whether standard error is the journal's stream: JOURNAL_STREAM names its
// device and inode (a child that inherited the variable but writes
// elsewhere is not).
bool stderrIsJournal();

}  // namespace varn::sorvhost
