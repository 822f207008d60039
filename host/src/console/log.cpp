// Log lines: the handle's write and the three ways of wording a record.
#include "console/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "console/output.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace varn::sorvhost {

const char* logLevelName(LogLevel level) {
  switch (level) {
    // There is no default case, so a compiler can warn when a new level is not handled; kInfo and
    // values outside the enum reach the last return.
    case LogLevel::kError:
      return "error";
    case LogLevel::kWarning:
      return "warning";
    case LogLevel::kNotice:
      return "notice";
    case LogLevel::kInfo:
      break;
  }
  return "info";
}

std::string isoTime(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The part of the time below a second: 1500123 ms since the epoch leaves 123.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          now.time_since_epoch())
                          .count() %
                      1000;
  std::tm utc{};
#if defined(_WIN32)
  // The two platforms take these arguments in opposite order. Both fill the local `utc` instead of
  // gmtime()'s shared buffer, so threads can format times at once.
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                utc.tm_min, utc.tm_sec,
                static_cast<int>(millis < 0 ? millis + 1000 : millis));
  return text;
}

std::string formatLogLine(const LogRecord& record, LogStyle style,
                          std::chrono::system_clock::time_point now) {
  if (style == LogStyle::kJson) {
    nlohmann::ordered_json object;
    object["time"] = isoTime(now);
    object["level"] = logLevelName(record.level);
    object["service"] = record.service;
    object["message"] = record.message;
    // The fields follow the four fixed members in their own order. A field named like one of those
    // four would replace its value.
    for (const LogField& field : record.fields) {
      if (field.number) {
        // The integer constructors of LogField set `number` together with text that stoll() reads
        // back; it throws on text that is no number.
        object[field.name] = std::stoll(field.value);
      } else {
        object[field.name] = field.value;
      }
    }
    // The message needs no textLine() here: JSON itself escapes control characters, so the record
    // stays on one line.
    return object.dump(-1, ' ', false,
                       nlohmann::ordered_json::error_handler_t::replace);
  }
  const std::string text = "sorv-host: " + textLine(record.message);
  if (style == LogStyle::kJournal) {
    // The enum's values are the priorities, so an error starts with "<3>". No time is written, as
    // the journal stamps each entry itself.
    return "<" + std::to_string(static_cast<int>(record.level)) + ">" + text;
  }
  return isoTime(now) + " " + logLevelName(record.level) + " " + text;
}

bool stderrIsJournal() {
#if defined(_WIN32)
  return false;
#else
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  // The variable holds "device:inode" in decimal; a value without both numbers counts as no
  // journal.
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat status {};
  // Descriptor 2 is compared itself, because the variable is inherited even when standard error
  // has been redirected.
  if (::fstat(2, &status) != 0) return false;
  return static_cast<unsigned long long>(status.st_dev) == device &&
         static_cast<unsigned long long>(status.st_ino) == inode;
#endif
}

}  // namespace varn::sorvhost
