// Bounded stress: notifications from several threads while other threads
// create, use and drop SNMP settings servers and swap their listeners; and
// clients registering on several threads, also while the server is torn
// down. Failures show as a deadlock that the watchdog reports, sanitizer
// reports or late listeners.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server_support.h"
#include "trace_capture.h"
#include "util/Backends.h"
#include "watchdog.h"

namespace sorv_test {
namespace {

using varn::iface::sorvi::IInputChannelStatusListener;
using varn::iface::sorvi::ISnmpSettingsServer;

// One settings server under test. `refs` counts the handles that the test
// and the session hold; whoever drops it to zero has seen the destructor
// return, since every holder counts down only after its release returned.
struct Owner {
  std::weak_ptr<ISnmpSettingsServer> server;
  std::atomic<int> refs{0};
  std::atomic<bool> gone{false};

  void release(std::shared_ptr<ISnmpSettingsServer>& handle) {
    handle.reset();
    countDown();
  }
  void countDown() {
    if (--refs == 0) gone = true;
  }
};

struct Counters {
  std::atomic<long> calls{0};
  std::atomic<long> late{0};  // calls after the settings server was destroyed
};

class Listener : public IInputChannelStatusListener,
                 public std::enable_shared_from_this<Listener> {
 public:
  Listener(std::shared_ptr<Owner> owner, Counters& counters)
      : owner_(std::move(owner)), counters_(counters) {}

  void notifyInputChannelStatus(int value) override {
    ++counters_.calls;
    ++heard_;
    if (owner_->gone) ++counters_.late;
    if (value % 4 != 0) return;
    // Back into the settings server, through a handle of its own.
    ++owner_->refs;
    auto server = owner_->server.lock();
    if (server) {
      if (value % 8 == 0) {
        server->getInputChannelStatusServer(shared_from_this());
      } else {
        server->forwardedCall2("sysName");
      }
    }
    owner_->release(server);
  }

  long heard() const { return heard_; }

 private:
  const std::shared_ptr<Owner> owner_;
  Counters& counters_;
  std::atomic<long> heard_{0};
};

// Counts the records, so that tracing runs on every thread.
class CountingSink {
 public:
  CountingSink() : level_(zeb::traceLevel()) {
    previous_ = zeb::setSink([this](const zeb::Record&) { ++records; });
    zeb::setTraceLevel(3);
  }
  ~CountingSink() {
    zeb::setTraceLevel(level_);
    zeb::setSink(previous_);
  }
  std::atomic<long> records{0};

 private:
  const int level_;
  zeb::Sink previous_;
};

TEST(StressTest, NotificationsRaceSettingsServersAndTheirListeners) {
  constexpr int kWorkers = 4;
  constexpr int kNotifiers = 3;
  constexpr int kIterations = 400;
  dropInstance();
  auto server = SorvServer::getInstance();
  const auto backend = com_varn::si::hadrix::util::processBackends().snmp;
  CountingSink sink;
  Counters counters;
  std::atomic<int> working{kWorkers};

  finishesInTime(
      "notifications racing settings servers", [&](Progress& progress) {
        std::vector<std::thread> threads;
        for (int n = 0; n < kNotifiers; ++n) {
          threads.emplace_back([&, n] {
            for (int value = n; working > 0; value += kNotifiers)
              backend->notify(value);
          });
        }
        for (int w = 0; w < kWorkers; ++w) {
          threads.emplace_back([&, w] {
            // Calls on one session do not overlap: one session per worker.
            auto session =
                server->registerClient("worker " + std::to_string(w));
            std::shared_ptr<Owner> previous;
            for (int i = 0; i < kIterations; ++i) {
              auto owner = std::make_shared<Owner>();
              owner->refs = 2;  // the worker's handle and the session's
              auto handle = session->getSnmpSettingsServer();
              // The session has let the previous one go.
              if (previous) previous->countDown();
              owner->server = handle;

              auto listener = std::make_shared<Listener>(owner, counters);
              auto status = handle->getInputChannelStatusServer(listener);
              // Give the notifiers a chance to reach this listener.
              for (int spin = 0; spin < 2000 && listener->heard() == 0;
                   ++spin) {
                std::this_thread::yield();
              }
              if (i % 3 == 0) {
                handle->getInputChannelStatusServer(
                    std::make_shared<Listener>(owner, counters));
              }
              handle->forwardedCall1("sysName", "worker");
              status->getNumberOfChannelOnLine();
              listener.reset();
              status.reset();
              owner->release(handle);
              previous = owner;
              progress.step();
            }
            session->unregisterClient();
            if (previous) previous->countDown();
            --working;
          });
        }
        for (auto& t : threads) t.join();
      });

  EXPECT_EQ(counters.late.load(), 0);
  EXPECT_GT(counters.calls.load(), 0);
  EXPECT_GT(sink.records.load(), 0);
  // Every settings server has withdrawn its observer.
  EXPECT_EQ(backend->observerCount(), 0u);
  asServer(server).unregisterServer();
}

// The name of client `i` of thread `t`, and the tear-down's record of it.
std::string clientName(int t, int i) {
  return std::to_string(t) + "." + std::to_string(i);
}
std::string unregisteredLine(const std::string& name) {
  return "Unregistered client: " + name + "\n";
}

// Runs body(t, i) for every i < clients on `threads` threads at once and
// waits for them all.
template <typename Body>
void onThreads(int threads, int clients, const Body& body) {
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&body, clients, t] {
      for (int i = 0; i < clients; ++i) body(t, i);
    });
  }
  for (auto& thread : running) thread.join();
}

TEST(StressTest, ClientsOnSeveralThreadsAreAllListed) {
  constexpr int kThreads = 4;
  constexpr int kClients = 50;
  dropInstance();
  auto server = SorvServer::getInstance();
  TraceCapture capture(2);

  onThreads(kThreads, kClients, [&](int t, int i) {
    server->registerClient(clientName(t, i));
    server->getSettingsServer("settings");
  });
  capture.clear();
  asServer(server).unregisterServer();

  const std::multiset<std::string> unregistered =
      unregisteredMessages(capture.take());
  std::multiset<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kClients; ++i) {
      expected.insert(unregisteredLine(clientName(t, i)));
    }
  }
  EXPECT_EQ(unregistered, expected);
}

// registerClient drops ended sessions while their clients still call them
// on other threads: each client uses its session, ends it and goes on
// calling it, while the other threads register. A race shows under the
// thread sanitizer; a wrong drop as a session unregistered twice or never.
TEST(StressTest, EndedSessionsAreDroppedWhileTheirClientsCallThem) {
  constexpr int kThreads = 4;
  constexpr int kClients = 300;
  dropInstance();
  auto server = SorvServer::getInstance();
  TraceCapture capture(2);
  onThreads(kThreads, kClients, [&](int t, int i) {
    auto session = server->registerClient(clientName(t, i));
    session->getSnmpSettingsServer();
    if (i % 3 == 0) return;  // stays live until the tear-down
    session->unregisterClient();
    session->getIppSettingsServer();
    session->unregisterClient();
  });
  const auto duringLoad = unregisteredMessages(capture.take());
  asServer(server).unregisterServer();
  const auto duringTearDown = unregisteredMessages(capture.take());

  std::multiset<std::string> ended;
  std::multiset<std::string> live;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kClients; ++i) {
      const std::string message = unregisteredLine(clientName(t, i));
      if (i % 3 == 0) {
        live.insert(message);
      } else {
        ended.insert(message);
        ended.insert(message);
      }
    }
  }
  EXPECT_EQ(duringLoad, ended);
  EXPECT_EQ(duringTearDown, live);
}

TEST(StressTest, ClientsRacingTheTearDownAreListedOrRefused) {
  constexpr int kThreads = 4;
  constexpr int kMaxClients = 2000;
  dropInstance();
  auto server = SorvServer::getInstance();
  TraceCapture capture(2);
  std::atomic<int> registered{0};
  std::mutex mutex;
  std::multiset<std::string> accepted;

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kMaxClients; ++i) {
        const std::string name = clientName(t, i);
        try {
          server->registerClient(name);
        } catch (const std::logic_error&) {
          return;
        }
        ++registered;
        std::lock_guard<std::mutex> lock(mutex);
        accepted.insert(unregisteredLine(name));
      }
    });
  }
  for (int spin = 0; spin < 1000000 && registered < 100; ++spin)
    std::this_thread::yield();
  asServer(server).unregisterServer();
  for (auto& t : threads) t.join();

  // Whoever got a session had it unregistered by the tear-down, once.
  EXPECT_EQ(unregisteredMessages(capture.take()), accepted);
}

}  // namespace
}  // namespace sorv_test
