// RecordCapture: collects every trace record and diagnostic event written
// while it lives, at the trace level it is given. The previous sink and level
// come back when it goes. Thread-safe: records may arrive on any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "trace/trace.h"

namespace sorvtest {

class RecordCapture {
 public:
  explicit RecordCapture(int level = 3) : previousLevel_(zeb::traceLevel()) {
    previousSink_ = zeb::setSink([this](const zeb::Record& record) {
      std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back(record);
    });
    zeb::setTraceLevel(level);
  }

  ~RecordCapture() {
    zeb::setTraceLevel(previousLevel_);
    zeb::setSink(std::move(previousSink_));
  }

  RecordCapture(const RecordCapture&) = delete;
  RecordCapture& operator=(const RecordCapture&) = delete;

  std::vector<zeb::Record> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

  // The records so far, leaving none behind.
  std::vector<zeb::Record> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(records_, {});
  }

  std::size_t count(
      const std::function<bool(const zeb::Record&)>& match) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const auto& record : records_) n += match(record) ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<zeb::Record> records_;
  zeb::Sink previousSink_;
  int previousLevel_;
};

// The diagnostic event of a second or later getSettingsServer call.
inline bool isSettingsServerEvent(const zeb::Record& record) {
  return record.kind == zeb::RecordKind::Event &&
         record.function == "varn::hadrix::sorv::SorvServer::getSettingsServer";
}

// The trace of a session's unregisterClient() for the client `name`.
inline bool isUnregisteredClient(const zeb::Record& record,
                                 const std::string& name) {
  return record.kind == zeb::RecordKind::Trace &&
         record.function ==
             "varn::hadrix::sorv::ServerSession::unregisterClient" &&
         record.message == "Unregistered client: " + name + "\n";
}

}  // namespace sorvtest
