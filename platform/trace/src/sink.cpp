// The installed sink. Records are handed to a snapshot of it, taken under a
// mutex and called outside it, so that a sink may itself trace or replace
// the sink.
#include <cstdio>
#include <memory>
#include <mutex>

#include "format.h"

namespace zeb {
namespace {

void writeToStderr(const Record& record) {
  const std::string line = detail::formatLine(record);
  // One call per line, so that lines of several threads do not interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

struct SinkSlot {
  std::mutex mutex;
  std::shared_ptr<const Sink> sink;
};

// Never destroyed, so that records written during exit still find it.
SinkSlot& slot() {
  static SinkSlot* const s = new SinkSlot;
  return *s;
}

}  // namespace

Sink setSink(Sink sink) {
  std::shared_ptr<const Sink> next;
  if (sink) next = std::make_shared<const Sink>(std::move(sink));
  SinkSlot& s = slot();
  std::shared_ptr<const Sink> previous;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    previous = std::move(s.sink);
    s.sink = std::move(next);
  }
  return previous ? *previous : Sink();
}

void writeToStandardError(const Record& record) { writeToStderr(record); }

namespace detail {

void deliver(const Record& record) {
  SinkSlot& s = slot();
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    sink = s.sink;
  }
  if (sink) {
    (*sink)(record);
  } else {
    writeToStderr(record);
  }
}

}  // namespace detail
}  // namespace zeb
