// The fault points: counting, failing at the N-th point, and the name of the
// point that failed.
#include "fault/fault.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace varn::fault {
namespace {

// Drives the process-wide counter through start(), point() and stop(), checking the returned
// count, the call that throws and the recorded name. That state outlives a test, so the fixture
// stops counting after each one, even if an assertion ended it early.
class FaultTest : public ::testing::Test {
 protected:
  void TearDown() override { stop(); }
};

TEST_F(FaultTest, CountsThePointsPassedWhileStarted) {
  point("before");
  start(0);
  point("a");
  point("b");
  point("c");
  EXPECT_EQ(stop(), 3);
  point("after");
  start(0);
  EXPECT_EQ(stop(), 0);
  EXPECT_EQ(lastFailed(), "");
}

TEST_F(FaultTest, TheNthPointRaisesOnceAndIsNamed) {
  start(2);
  EXPECT_NO_THROW(point("first"));
  try {
    point("second");
    FAIL() << "the second point did not raise";
  } catch (const InjectedFault& fault) {
    EXPECT_NE(std::string(fault.what()).find("second"), std::string::npos);
  }
  // The count is now 3, no longer equal to failAt, so this passes but is still counted.
  EXPECT_NO_THROW(point("third"));
  EXPECT_EQ(stop(), 3);
  EXPECT_EQ(lastFailed(), "second");
}

TEST_F(FaultTest, StartForgetsTheLastFailure) {
  start(1);
  EXPECT_THROW(point("x"), InjectedFault);
  stop();
  // stop() keeps the name; the next start() clears it.
  EXPECT_EQ(lastFailed(), "x");
  start(0);
  EXPECT_EQ(lastFailed(), "");
}

TEST_F(FaultTest, InjectedFaultIsARuntimeError) {
  start(1);
  EXPECT_THROW(point("x"), std::runtime_error);
}

TEST_F(FaultTest, PointsOnManyThreadsAreAllCountedAndOneFails) {
  constexpr int kThreads = 4;
  constexpr int kPoints = 2000;
  // 4 * 2000 / 2 = 4000: the failure falls halfway through the 8000 passes.
  start(kThreads * kPoints / 2);
  std::atomic<int> raised{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPoints; ++i) {
        // Caught inside the loop so that the thread hit still passes its remaining points;
        // otherwise the total would fall short of 8000.
        try {
          point("threaded");
        } catch (const InjectedFault&) {
          ++raised;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(stop(), kThreads * kPoints);
  EXPECT_EQ(raised.load(), 1);
  EXPECT_EQ(lastFailed(), "threaded");
}

}  // namespace
}  // namespace varn::fault
