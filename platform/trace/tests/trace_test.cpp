// The trace library: the level filter, whole records at the sink, events at
// every level, message building and the default sink's lines.
#include "trace/trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using zeb::Record;
using zeb::RecordKind;

// Installs a sink that keeps every record; restores the sink and the level.
class TraceTest : public ::testing::Test {
 protected:
  // The sink captures this fixture, so it must not stay installed after the test; TearDown() puts
  // the previous one back.
  void SetUp() override {
    level_ = zeb::traceLevel();
    previous_ = zeb::setSink([this](const Record& record) {
      // The library calls the sink on the logging thread and outside its own mutex, so several
      // threads can be here at once.
      std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back(record);
    });
  }
  void TearDown() override {
    zeb::setSink(previous_);
    zeb::setTraceLevel(level_);
  }
  // Returns a copy made under the lock, so a test can walk it without holding the mutex.
  std::vector<Record> records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

 private:
  int level_ = 0;
  // Empty if the default sink was installed; handing an empty sink back to setSink() restores that
  // default.
  zeb::Sink previous_;
  std::mutex mutex_;
  std::vector<Record> records_;
};

TEST_F(TraceTest, ARecordIsEnabledUpToTheTraceLevel) {
  for (int traceLevel = 0; traceLevel <= 3; ++traceLevel) {
    zeb::setTraceLevel(traceLevel);
    EXPECT_EQ(zeb::traceLevel(), traceLevel);
    // Level 0 is refused at every trace level, although 0 is not above any of them.
    EXPECT_FALSE(trace_enabled(0)) << "trace level " << traceLevel;
    for (int level = 1; level <= 3; ++level) {
      EXPECT_EQ(trace_enabled(level), level <= traceLevel)
          << "record level " << level << ", trace level " << traceLevel;
    }
  }
}

TEST_F(TraceTest, TheSinkGetsTheWholeRecordAtTheLevelLastAsked) {
  zeb::setTraceLevel(3);
  ASSERT_TRUE(trace_enabled(2));
  // The sink receives the path with its folders and the message with its line end. Shortening both
  // is left to the default sink's formatting.
  zeb_trc_log("src/sorv_server.cpp", 42,
              "varn::hadrix::sorv::SorvServer::registerClient", "SORV",
              "Created\n");
  // Asking again replaces the level remembered for this thread, so the next record carries 3 and
  // no longer 2.
  ASSERT_TRUE(trace_enabled(3));
  zeb_trc_log("f.cpp", 7, "fn", "SORV", "");

  const auto got = records();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, RecordKind::Trace);
  EXPECT_EQ(got[0].level, 2);
  EXPECT_EQ(got[0].code, 0);
  EXPECT_EQ(got[0].file, "src/sorv_server.cpp");
  EXPECT_EQ(got[0].line, 42);
  EXPECT_EQ(got[0].function, "varn::hadrix::sorv::SorvServer::registerClient");
  EXPECT_EQ(got[0].component, "SORV");
  EXPECT_EQ(got[0].message, "Created\n");
  EXPECT_EQ(got[1].level, 3);
  EXPECT_EQ(got[1].message, "");
}

TEST_F(TraceTest, TheLevelOfARecordIsTheOneItsOwnThreadAsked) {
  zeb::setTraceLevel(3);
  // Each thread asks, then both log: the other's question must not change
  // the level of this thread's record.
  std::mutex mutex;
  std::condition_variable cv;
  int asked = 0;
  // The level doubles as the message, so each record tells which thread wrote it, whichever
  // arrives first.
  const auto run = [&](int level) {
    trace_enabled(level);
    {
      std::unique_lock<std::mutex> lock(mutex);
      ++asked;
      cv.notify_all();
      // Acts as a barrier: the first thread waits here until the second has asked too, and the
      // second finds the count at 2 and passes straight through. With one level shared by both
      // threads, one of the records would now carry the wrong level.
      cv.wait(lock, [&] { return asked == 2; });
    }
    zeb_trc_log("t.cpp", level, "run", "T", std::to_string(level));
  };
  std::thread one(run, 1);
  std::thread three(run, 3);
  one.join();
  three.join();
  const auto got = records();
  ASSERT_EQ(got.size(), 2u);
  for (const auto& record : got) {
    EXPECT_EQ(std::to_string(record.level), record.message);
  }
}

TEST_F(TraceTest, EventsAreRecordedAtTraceLevelZero) {
  zeb::setTraceLevel(0);
  // No trace_enabled() call comes before the events: their level is the severity given here, and
  // the trace level does not filter them.
  const zeb_sds_event event = zeb_sds_fatal(
      3, 11504, "Getting the settings server more than once is forbidden!");
  EXPECT_EQ(event.severity, 3);
  EXPECT_EQ(event.code, 11504);
  zeb_sds_log(event, "sorv_server.cpp", 99,
              "varn::hadrix::sorv::SorvServer::getSettingsServer", "SORV");
  zeb_sds_log(zeb_sds_fatal(1, 11504, "Error: %s is not a rem key", "K"),
              "sorv_settings.cpp", 5, "g", "SORV");

  const auto got = records();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, RecordKind::Event);
  EXPECT_EQ(got[0].level, 3);
  EXPECT_EQ(got[0].code, 11504);
  EXPECT_EQ(got[0].file, "sorv_server.cpp");
  EXPECT_EQ(got[0].line, 99);
  EXPECT_EQ(got[0].function,
            "varn::hadrix::sorv::SorvServer::getSettingsServer");
  EXPECT_EQ(got[0].component, "SORV");
  EXPECT_EQ(got[0].message,
            "Getting the settings server more than once is forbidden!");
  EXPECT_EQ(got[1].level, 1);
  EXPECT_EQ(got[1].message, "Error: K is not a rem key");
}

TEST_F(TraceTest, MessagesAreBuiltPrintfStyle) {
  // %08X pads to eight digits, so 0xABCD becomes 0000ABCD.
  EXPECT_EQ(zeb_trc_msg("Created [0x%08X]\n", 0xABCDu),
            "Created [0x0000ABCD]\n");
  EXPECT_EQ(zeb_trc_msg("Created [0x%08X]: %s\n", 1u, ""),
            "Created [0x00000001]: \n");
  // A formatted length of zero takes the early return, before any text is written.
  EXPECT_EQ(zeb_trc_msg("%s", ""), "");
  EXPECT_EQ(zeb_trc_msg("100%% %d", -5), "100% -5");
  // Longer than any fixed first buffer.
  const std::string name(5000, 'n');
  EXPECT_EQ(zeb_trc_msg("Unregistered client: %s\n", name.c_str()),
            "Unregistered client: " + name + "\n");
  // Events build their message through the same formatting as traces, so long text must come
  // through whole here as well.
  EXPECT_EQ(zeb_sds_fatal(1, 2, "%s/%d", name.c_str(), 7).message, name + "/7");
}

TEST_F(TraceTest, RecordsFromManyThreadsArriveWhole) {
  zeb::setTraceLevel(3);
  constexpr int kThreads = 4;
  constexpr int kRecords = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i) {
        // Asked for each record on the worker's own thread, since the level is remembered per
        // thread. A level set by the main thread would not reach the workers.
        if (trace_enabled(2)) {
          zeb_trc_log("m.cpp", i, "worker", "SORV",
                      zeb_trc_msg("thread %d record %d", t, i));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto got = records();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kRecords));
  // The number expected next from each thread. Threads may interleave, but each one delivers a
  // record before it builds its next, so its own numbers must run 0, 1, 2 and so on without a gap.
  std::vector<int> next(kThreads, 0);
  for (const auto& record : got) {
    int t = -1;
    int i = -1;
    ASSERT_EQ(
        std::sscanf(record.message.c_str(), "thread %d record %d", &t, &i), 2);
    // These two bounds must stop the test, not merely fail it, because `t` indexes `next` below.
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    // One thread's records arrive in its order, each with its own line.
    EXPECT_EQ(i, next[t]++);
    EXPECT_EQ(record.line, i);
    EXPECT_EQ(record.level, 2);
  }
}

TEST_F(TraceTest, SetSinkHandsBackThePreviousSink) {
  int first = 0;
  int second = 0;
  // This sink and the next capture locals by reference, so neither may stay installed when the
  // test returns; the last lines install the default instead.
  zeb::setSink([&](const Record&) { ++first; });
  zeb::Sink previous = zeb::setSink([&](const Record&) { ++second; });
  // An assertion that stops the test, since calling an empty std::function throws.
  ASSERT_TRUE(previous);
  previous(Record{});
  // Reaches only the second sink, while the direct call above counted in the first. No level is
  // asked beforehand: zeb_trc_log() itself does not filter.
  zeb_trc_log("f", 1, "g", "C", "m");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  // The default sink is handed back as an empty one.
  zeb::setSink(zeb::Sink());
  EXPECT_FALSE(zeb::setSink(zeb::Sink()));
}

// The default sink's lines, read back from standard error.
class DefaultSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty sink selects the default, which is what these tests read.
    previous_ = zeb::setSink(zeb::Sink());
    previousLevel_ = zeb::traceLevel();
    zeb::setTraceLevel(3);
  }
  void TearDown() override {
    zeb::setTraceLevel(previousLevel_);
    zeb::setSink(previous_);
  }
  // Where standard error is in text mode, as on Windows, each line end is written as a carriage
  // return and a newline; dropping the former lets one expected text serve all platforms.
  static std::string withoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
  }

 private:
  zeb::Sink previous_;
  int previousLevel_ = 0;
};

TEST_F(DefaultSinkTest, WritesOneLinePerRecord) {
  ::testing::internal::CaptureStderr();
  // Called for its effect, not its answer: it sets the level that the next record on this thread
  // carries, shown as L2.
  trace_enabled(2);
  zeb_trc_log("/src/hadrix/sorv/sorv/src/sorv_server.cpp", 42,
              "varn::hadrix::sorv::SorvServer::SorvServer", "SORV",
              zeb_trc_msg("Created [0x%08X]\n", 0x2Au));
  trace_enabled(3);
  // Backslashes separate folders too, and an empty message leaves out the ": " after the function
  // name.
  zeb_trc_log("C:\\src\\sorv_server_session.cpp", 7,
              "varn::hadrix::sorv::ServerSession::getSnmpSettingsServer",
              "SORV", "");
  zeb_sds_log(zeb_sds_fatal(1, 11504, "Error: %s is not a rem key", "K"),
              "sorv_settings.cpp", 3,
              "varn::hadrix::sorv::settings::getSetting", "SORV");
  const std::string text =
      withoutCarriageReturns(::testing::internal::GetCapturedStderr());
  // The message's own newline is dropped before the line's is added, so "Created" is not followed
  // by a blank line. Events show E with the severity, then # with the code, where traces show L
  // with the level.
  EXPECT_EQ(text,
            "[SORV] L2 sorv_server.cpp:42 "
            "varn::hadrix::sorv::SorvServer::SorvServer: Created [0x0000002A]\n"
            "[SORV] L3 sorv_server_session.cpp:7 "
            "varn::hadrix::sorv::ServerSession::getSnmpSettingsServer\n"
            "[SORV] E1 #11504 sorv_settings.cpp:3 "
            "varn::hadrix::sorv::settings::getSetting: Error: K is not a rem "
            "key\n");
}

}  // namespace
