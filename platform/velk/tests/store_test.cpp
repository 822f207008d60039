// The in-memory store: empty reads, plain and secret values kept apart, use
// from many threads, and the fault points of its operations.
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fault/testing.h"
#include "store_fixture.h"

namespace {

TEST_F(StoreTest, AKeyNeverWrittenReadsAsEmpty) {
  // Nothing was written since the fixture switched to a fresh in-memory store, so a missing key
  // gives an empty string and no exception.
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
  // An empty value removes the plain entry only; the secret under the same name has to outlive it.
  velk::write("K", "");
  EXPECT_EQ(velk::read("K"), "");
  EXPECT_EQ(velk::readSecret("K"), "secret");
}

TEST_F(StoreTest, KeysAreComparedWhole) {
  // The length is passed because a std::string made from the bare literal would stop at the NUL,
  // and both keys would become "K".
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
      // Each thread keeps to a key of its own, so it must read back exactly what it just wrote;
      // the threads share only the store around it.
      const std::string key = "K" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        velk::write(key, std::to_string(i));
        // The negated number tells the two kinds apart from round 1 on: plain "1", secret "-1".
        velk::writeSecret(key, std::to_string(-i));
        EXPECT_EQ(velk::read(key), std::to_string(i));
        EXPECT_EQ(velk::readSecret(key), std::to_string(-i));
        // The result is dropped; the call only makes key type lookups run alongside the reads and
        // writes.
        velk::keyType("ATTR_SNMP_ADMIN_PASSWORD");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(velk::read("K" + std::to_string(t)), std::to_string(kRounds - 1));
  }
}

// Readers go over every key while writers add keys never written before,
// and, in a file-backed store, while disconnecting makes the next operation
// replace the store with what the file holds: each read finds a key either
// unwritten or with its value, never anything else.
TEST_F(StoreTest, ReadersReadWhileWritersAddKeysAndTheStoreIsReplaced) {
  constexpr int kWriters = 2;
  constexpr int kReaders = 2;
  constexpr int kKeys = 24;
  constexpr int kPasses = 10;
  const auto keyOf = [](int writer, int i) {
    return "W" + std::to_string(writer) + "-" + std::to_string(i);
  };
  // The value follows from the key alone, so a reader can check what it sees without sharing any
  // state with the writers.
  const auto valueOf = [](const std::string& key) { return "of " + key; };
  for (const bool fileBacked : {false, true}) {
    SCOPED_TRACE(fileBacked ? "file-backed" : "in memory");
    if (fileBacked) {
      velk::useFile(file());
    } else {
      velk::useMemory();
    }
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
      // The loop variable is copied, as it changes while the thread runs; the rest may be captured
      // by reference because the threads are joined before the end of this pass.
      threads.emplace_back([&, w] {
        for (int i = 0; i < kKeys; ++i) {
          const std::string key = keyOf(w, i);
          velk::write(key, valueOf(key));
          velk::writeSecret(key, valueOf(key));
          // Runs at i = 0, 4, 8 and so on to 20, so six times for each writer, in between the
          // other threads' operations.
          if (i % 4 == 0) velk::disconnect();
        }
      });
    }
    for (int r = 0; r < kReaders; ++r) {
      threads.emplace_back([&] {
        for (int pass = 0; pass < kPasses; ++pass) {
          for (int w = 0; w < kWriters; ++w) {
            for (int i = 0; i < kKeys; ++i) {
              const std::string key = keyOf(w, i);
              for (const std::string& value :
                   {velk::read(key), velk::readSecret(key)}) {
                // Empty is accepted because a reader may reach a key before its writer does.
                if (!value.empty() && value != valueOf(key)) {
                  ADD_FAILURE() << key << " read as " << value;
                }
              }
            }
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    // The readers let an empty value pass, so a lost write shows only here, once all writers are
    // done.
    for (int w = 0; w < kWriters; ++w) {
      for (int i = 0; i < kKeys; ++i) {
        const std::string key = keyOf(w, i);
        EXPECT_EQ(velk::read(key), valueOf(key));
        EXPECT_EQ(velk::readSecret(key), valueOf(key));
      }
    }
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
  // The value has to differ from the stored "v", or a write that took effect before it threw would
  // go unnoticed.
  EXPECT_THROW(velk::write("K", "new"), varn::fault::InjectedFault);
  // Stopped before the check, since the read passes a fault point of its own.
  varn::fault::stop();
  EXPECT_EQ(velk::read("K"), "v");
}

}  // namespace
