// The interface layer's registry: what a client reaches after the server's
// RegisterServer and UnregisterServer calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sorvi/ISorv.h"
#include "sorvi/client.h"
#include "sorvi/registry_hooks.h"

namespace varn::iface::sorvi {
namespace {

// A server that can reach the protected registry calls, as the system's
// server does.
class FakeServer : public ISorv {
 public:
  MOCK_METHOD(std::shared_ptr<ISettings>, getSettingsServer,
              (const std::string&), (override));
  MOCK_METHOD(std::shared_ptr<IServerSession>, registerClient,
              (const std::string&), (override));
  using ISorv::RegisterServer;
  using ISorv::UnregisterServer;
};

class RegistryTest : public ::testing::Test {
 protected:
  // The registry is shared by the whole process, so each test must leave it without a server for
  // the next one. Withdrawing also runs an unregister hook that is still set.
  void TearDown() override { FakeServer::UnregisterServer(); }
};

TEST_F(RegistryTest, ClientsReachTheRegisteredServerUntilItIsWithdrawn) {
  EXPECT_EQ(connectServer(), nullptr);
  auto server = std::make_shared<FakeServer>();
  FakeServer::RegisterServer(server);
  EXPECT_EQ(connectServer(), server);

  // A later registration replaces the first.
  auto other = std::make_shared<FakeServer>();
  FakeServer::RegisterServer(other);
  EXPECT_EQ(connectServer(), other);

  FakeServer::UnregisterServer();
  EXPECT_EQ(connectServer(), nullptr);
  // Withdrawing twice is harmless.
  FakeServer::UnregisterServer();
  EXPECT_EQ(connectServer(), nullptr);
}

TEST_F(RegistryTest, TheRegistryHoldsAShareUntilWithdrawn) {
  auto server = std::make_shared<FakeServer>();
  std::weak_ptr<FakeServer> watch = server;
  // Moving the pointer in leaves the registry as the only owner, so `watch` expires exactly when
  // the registry lets go.
  FakeServer::RegisterServer(std::move(server));
  EXPECT_FALSE(watch.expired());
  FakeServer::RegisterServer(std::make_shared<FakeServer>());
  EXPECT_TRUE(watch.expired()) << "the replaced server was not released";

  auto last = std::make_shared<FakeServer>();
  watch = last;
  // Again the only share is handed over, this time to see that withdrawal, not replacement,
  // releases it.
  FakeServer::RegisterServer(std::move(last));
  FakeServer::UnregisterServer();
  EXPECT_TRUE(watch.expired()) << "the withdrawn server was not released";
}

TEST_F(RegistryTest, TheUnregisterHookRunsBeforeTheServerIsWithdrawn) {
  auto server = std::make_shared<FakeServer>();
  FakeServer::RegisterServer(server);
  std::vector<std::shared_ptr<ISorv>> seen;
  // The empty result shows that no hook was set before. The hook refers to the local `seen`, so it
  // must be removed before the test returns: TearDown() withdraws once more, when `seen` is gone.
  EXPECT_FALSE(setUnregisterHook([&] { seen.push_back(connectServer()); }));
  FakeServer::UnregisterServer();
  FakeServer::UnregisterServer();
  // The hook ran once per call. In the first it still reached the server, in the second there was
  // none left. Its connectServer() call locks the registry's mutex, so running the hook under that
  // lock would deadlock.
  EXPECT_EQ(seen, (std::vector<std::shared_ptr<ISorv>>{server, nullptr}));

  // Removed, it runs no more; the previous hook is handed back.
  EXPECT_TRUE(setUnregisterHook(nullptr));
  FakeServer::UnregisterServer();
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(RegistryTest, CallsReachTheServerThroughTheClientHandle) {
  auto server = std::make_shared<FakeServer>();
  // The registry's share outlives the local one, so gmock checks this expectation when TearDown()
  // withdraws the server and the mock is destroyed.
  EXPECT_CALL(*server, registerClient("client"))
      .WillOnce(::testing::Return(nullptr));
  FakeServer::RegisterServer(server);
  connectServer()->registerClient("client");
}

TEST_F(RegistryTest, ConnectingWhileTheServerComesAndGoesIsSafe) {
  std::atomic<bool> done{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back([&] {
      while (!done.load()) {
        // The client owns a share for the length of the block, so the server stays alive during
        // the cast even if it is withdrawn meanwhile. The client may then be the one that destroys
        // it.
        if (auto server = connectServer()) {
          EXPECT_NE(dynamic_cast<FakeServer*>(server.get()), nullptr);
        }
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    FakeServer::RegisterServer(std::make_shared<FakeServer>());
    FakeServer::UnregisterServer();
  }
  // Set only after the last withdrawal, so the clients keep connecting through all 2000 rounds;
  // without it the joins would never return.
  done = true;
  for (auto& client : clients) client.join();
  EXPECT_EQ(connectServer(), nullptr);
}

}  // namespace
}  // namespace varn::iface::sorvi
