// The trace library: leveled trace records and diagnostic events, delivered
// whole to a replaceable sink.
#pragma once

#include <functional>
#include <string>

#include "trace/export.h"

#if defined(__MINGW_PRINTF_FORMAT)
#define ZEB_PRINTF(fmt, first) \
  __attribute__((format(__MINGW_PRINTF_FORMAT, fmt, first)))
#else
#define ZEB_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#endif

// True when records of `level` (1 errors, 2 state changes, 3 details) are
// written at the current trace level.
ZEBTRACE_API bool trace_enabled(int level);

// Builds a trace message printf-style.
ZEBTRACE_API std::string zeb_trc_msg(const char* format, ...) ZEB_PRINTF(1, 2);

// Writes one trace record. Its level is the last one that
// trace_enabled() found enabled on this thread.
ZEBTRACE_API void zeb_trc_log(const char* file, int line, const char* function,
                              const char* component,
                              const std::string& message);

// A diagnostic event: a breach of a usage rule.
struct zeb_sds_event {
  int severity;
  int code;
  std::string message;
};

// Builds a diagnostic event, its message printf-style.
ZEBTRACE_API zeb_sds_event zeb_sds_fatal(int severity, int code,
                                         const char* format, ...)
    ZEB_PRINTF(3, 4);

// Records a diagnostic event. Events are recorded at every trace level.
ZEBTRACE_API void zeb_sds_log(const zeb_sds_event& event, const char* file,
                              int line, const char* function,
                              const char* component);

namespace zeb {

enum class RecordKind { Trace, Event };

// One record as the sink receives it.
struct Record {
  RecordKind kind;
  int level;  // the trace level, or the event's severity
  int code;   // the event code; 0 for traces
  std::string file;
  int line;
  std::string function;
  std::string component;
  std::string message;
};

using Sink = std::function<void(const Record&)>;

// The trace level: 0 writes no traces, 3 all. Starts from the environment
// variable ZEB_TRACE_LEVEL, else 0.
ZEBTRACE_API void setTraceLevel(int level);
ZEBTRACE_API int traceLevel();

// Replaces the sink and returns the previous one. An empty sink restores the
// default, which writes one line per record to standard error.
ZEBTRACE_API Sink setSink(Sink sink);

// What the default sink does with `record`: one line on standard error. For
// a sink that adds to the default rather than replacing it.
ZEBTRACE_API void writeToStandardError(const Record& record);

}  // namespace zeb
