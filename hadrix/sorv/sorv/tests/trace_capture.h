// Trace capture for the tests: installs a sink that keeps every record and
// sets the trace level; both are restored when the capture goes.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "trace/trace.h"

namespace sorv_test {

// A record as the tests compare it: everything but the line number.
struct Rec {
  zeb::RecordKind kind;
  int level;  // trace level or event severity
  int code;
  std::string file;
  std::string function;
  std::string component;
  std::string message;

  bool operator==(const Rec& other) const {
    return std::tie(kind, level, code, file, function, component, message) ==
           std::tie(other.kind, other.level, other.code, other.file,
                    other.function, other.component, other.message);
  }
};

inline void PrintTo(const Rec& r, std::ostream* os) {
  *os << (r.kind == zeb::RecordKind::Trace ? "Trace" : "Event") << "{"
      << r.level << ", " << r.code << ", " << r.file << ", " << r.function
      << ", " << r.component << ", \"";
  for (char c : r.message) {
    if (c == '\n') {
      *os << "\\n";
    } else {
      *os << c;
    }
  }
  *os << "\"}";
}

// A trace record of the library.
inline Rec trace(int level, const std::string& file,
                 const std::string& function, const std::string& message) {
  return Rec{zeb::RecordKind::Trace, level, 0, file, function, "SORV", message};
}

// A diagnostic event of the library.
inline Rec event(int severity, const std::string& file,
                 const std::string& function, const std::string& message) {
  return Rec{
      zeb::RecordKind::Event, severity, 11504, file, function, "SORV", message};
}

// An address as the library's Created and Destroy traces print it.
inline std::string hex(const void* object) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08" PRIXPTR,
                reinterpret_cast<std::uintptr_t>(object));
  return text;
}

class TraceCapture {
 public:
  explicit TraceCapture(int level = 3) : level_(zeb::traceLevel()) {
    previous_ = zeb::setSink([this](const zeb::Record& r) { keep(r); });
    zeb::setTraceLevel(level);
  }
  ~TraceCapture() {
    zeb::setTraceLevel(level_);
    zeb::setSink(previous_);
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::vector<Rec> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  // The records kept so far, which are then forgotten.
  std::vector<Rec> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Rec> taken;
    taken.swap(records_);
    return taken;
  }
  void clear() { take(); }

  // Called for each record, after it is kept, on the thread that wrote it.
  // Set it while no other thread traces.
  std::function<void(const Rec&)> onRecord;

 private:
  void keep(const zeb::Record& r) {
    const Rec rec{r.kind,     r.level,     r.code,   r.file,
                  r.function, r.component, r.message};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back(rec);
    }
    if (onRecord) onRecord(rec);
  }

  const int level_;
  zeb::Sink previous_;
  mutable std::mutex mutex_;
  std::vector<Rec> records_;
};

// The diagnostic event of a second or later getSettingsServer call.
inline bool isSettingsServerEvent(const Rec& record) {
  return record.kind == zeb::RecordKind::Event &&
         record.function == "varn::hadrix::sorv::SorvServer::getSettingsServer";
}

// The trace of a session's unregisterClient().
inline bool isUnregisteredTrace(const Rec& record) {
  return record.kind == zeb::RecordKind::Trace &&
         record.function ==
             "varn::hadrix::sorv::ServerSession::unregisterClient";
}

// The trace of a session's unregisterClient() for the client `name`.
inline bool isUnregisteredClient(const Rec& record, const std::string& name) {
  return isUnregisteredTrace(record) &&
         record.message == "Unregistered client: " + name + "\n";
}

// The messages of the unregisterClient() traces among `records`.
inline std::multiset<std::string> unregisteredMessages(
    const std::vector<Rec>& records) {
  std::multiset<std::string> messages;
  for (const Rec& r : records) {
    if (isUnregisteredTrace(r)) messages.insert(r.message);
  }
  return messages;
}

}  // namespace sorv_test
