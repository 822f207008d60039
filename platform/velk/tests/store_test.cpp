// The in-memory store: empty reads, plain and secret values kept apart, use
// from many threads, and the fault points of its operations.
#include <functional>
#include <thread>
#include <vector>

#include "fault/testing.h"
#include "store_fixture.h"

namespace {

TEST_F(StoreTest, AKeyNeverWrittenReadsAsEmpty) {
  EXPECT_EQ(velk::read("ATTR_SNMP_SYS_CONTACT"), "");
  EXPECT_EQ(velk::readSecret("ATTR_SNMP_ADMIN_PASSWORD"), "");
}

TEST_F(StoreTest, PlainAndSecretValuesAreKeptApart) {
  velk::write("K", "plain");
  EXPECT_EQ(velk::read("K"), "plain");
  EXPECT_EQ(velk::readSecret("K"), "");
  velk::writeSecret("K", "secret");
  EXPECT_EQ(velk::read("K"), "plain");
  EXPECT_EQ(velk::readSecret("K"), "secret");
  velk::write("K", "");
  EXPECT_EQ(velk::read("K"), "");
  EXPECT_EQ(velk::readSecret("K"), "secret");
}

TEST_F(StoreTest, KeysAreComparedWhole) {
  velk::write(std::string("K\0a", 3), "a");
  velk::write(std::string("K\0b", 3), "b");
  EXPECT_EQ(velk::read("K"), "");
  EXPECT_EQ(velk::read(std::string("K\0a", 3)), "a");
  EXPECT_EQ(velk::read(std::string("K\0b", 3)), "b");
}

TEST_F(StoreTest, AnInMemoryStoreKeepsItsValuesAcrossDisconnect) {
  velk::write("K", "v");
  velk::disconnect();
  EXPECT_EQ(velk::read("K"), "v");
}

TEST_F(StoreTest, ManyThreadsReadAndWrite) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string key = "K" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        velk::write(key, std::to_string(i));
        velk::writeSecret(key, std::to_string(-i));
        EXPECT_EQ(velk::read(key), std::to_string(i));
        EXPECT_EQ(velk::readSecret(key), std::to_string(-i));
        velk::keyType("ATTR_SNMP_ADMIN_PASSWORD");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(velk::read("K" + std::to_string(t)), std::to_string(kRounds - 1));
  }
}

TEST_F(StoreTest, EachOperationPassesOneFaultPoint) {
  const std::vector<std::pair<std::string, std::function<void()>>> operations =
      {
          {"velk::read", [] { velk::read("K"); }},
          {"velk::readSecret", [] { velk::readSecret("K"); }},
          {"velk::write", [] { velk::write("K", "v"); }},
          {"velk::writeSecret", [] { velk::writeSecret("K", "v"); }},
          {"velk::keyType", [] { velk::keyType("K"); }},
          {"velk::disconnect", [] { velk::disconnect(); }},
      };
  for (const auto& [name, operation] : operations) {
    varn::fault::expectOnePoint(name, operation);
  }
  // A failed write changed nothing.
  EXPECT_EQ(velk::read("K"), "v");
  varn::fault::start(1);
  EXPECT_THROW(velk::write("K", "new"), varn::fault::InjectedFault);
  varn::fault::stop();
  EXPECT_EQ(velk::read("K"), "v");
}

}  // namespace
