// The trace entry points: the level, trace records and diagnostic events.
#include <atomic>
#include <cstdlib>

#include "format.h"

namespace {

int levelFromEnvironment() {
  const char* text = std::getenv("ZEB_TRACE_LEVEL");
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  const long level = std::strtol(text, &end, 10);
  if (*end != '\0' || level < 0 || level > 1000) return 0;
  return static_cast<int>(level);
}

// Set while the library loads, before any user of it runs.
std::atomic<int> currentLevel{levelFromEnvironment()};

// The level last asked of trace_enabled() on this thread: the level of the
// record that this thread writes next. Only an enabled trace sets it.
thread_local int askedLevel = 0;

}  // namespace

bool trace_enabled(int level) {
  // A disabled trace touches nothing but the level, so that it costs next to
  // nothing.
  if (level <= 0 || level > currentLevel.load(std::memory_order_relaxed)) {
    return false;
  }
  askedLevel = level;
  return true;
}

std::string zeb_trc_msg(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = zeb::detail::vformat(format, args);
  va_end(args);
  return message;
}

void zeb_trc_log(const char* file, int line, const char* function,
                 const char* component, const std::string& message) {
  zeb::detail::deliver(zeb::Record{
      zeb::RecordKind::Trace, askedLevel, 0, file ? file : "", line,
      function ? function : "", component ? component : "", message});
}

zeb_sds_event zeb_sds_fatal(int severity, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  zeb_sds_event event{severity, code, zeb::detail::vformat(format, args)};
  va_end(args);
  return event;
}

void zeb_sds_log(const zeb_sds_event& event, const char* file, int line,
                 const char* function, const char* component) {
  zeb::detail::deliver(zeb::Record{zeb::RecordKind::Event, event.severity,
                                   event.code, file ? file : "", line,
                                   function ? function : "",
                                   component ? component : "", event.message});
}

namespace zeb {

void setTraceLevel(int level) {
  currentLevel.store(level < 0 ? 0 : level, std::memory_order_relaxed);
}

int traceLevel() { return currentLevel.load(std::memory_order_relaxed); }

}  // namespace zeb
