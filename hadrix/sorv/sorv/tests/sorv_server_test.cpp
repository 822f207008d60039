// The server's lifecycle: the one instance, registration, tear-down and its
// order, copies, the settings-server count and the web service switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "activeobject/live_objects.h"
#include "fault/fault.h"
#include "server_support.h"
#include "sorvi/client.h"
#include "sorvi/registry_hooks.h"
#include "support/machine_paths.h"
#include "support/test_folder.h"
#include "trace_capture.h"

#if !defined(_WIN32)
#include <unistd.h>

#include "winfile/copy_requests.h"
#include "winfile/winfile.h"
#endif

namespace sorv_test {
namespace {

namespace fs = std::filesystem;
using varn::activeobject::liveActiveObjects;
using varn::iface::sorvi::connectServer;
using varn::iface::sorvi::setUnregisterHook;

constexpr char kServerFile[] = "sorv_server.cpp";
constexpr char kSessionFile[] = "sorv_server_session.cpp";
const std::string kServer = "varn::hadrix::sorv::SorvServer::";
const std::string kSession = "varn::hadrix::sorv::ServerSession::";

Rec created(const std::shared_ptr<varn::iface::sorvi::ISorv>& server) {
  return trace(2, kServerFile, kServer + "SorvServer",
               "Created [" + hex(addressOf(server)) + "]\n");
}

Rec destroyed(const std::string& address) {
  return trace(2, kServerFile, kServer + "~SorvServer",
               "Destroy [" + address + "]\n");
}

const Rec kUnregisterServer =
    trace(2, kServerFile, kServer + "unregisterServer", "");
const Rec kRegisterClient =
    trace(2, kServerFile, kServer + "registerClient", "");

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dropInstance();
    capture.clear();
  }
  void TearDown() override { dropInstance(); }

  TraceCapture capture{3};
};

// hex() copies the library's address format: both are pinned here to the
// written form, "0x", upper-case digits, at least eight of them, so that a
// change to both at once still fails.
TEST(TraceAddressTest, AddressesAreWrittenInUpperCaseHexOfEightDigitsOrMore) {
  const struct {
    std::uintptr_t address;
    const char* written;
  } cases[] = {
    {0x1, "0x00000001"},
    {0xABCDEF12, "0xABCDEF12"},
    {0x1234abcd, "0x1234ABCD"},
#if UINTPTR_MAX > 0xFFFFFFFFu
    {0x7FFE12345678, "0x7FFE12345678"},
#endif
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(reinterpret_cast<const void*>(c.address)), c.written);
  }
  dropInstance();
  TraceCapture capture(2);
  auto server = SorvServer::getInstance();
  const std::vector<Rec> records = capture.take();
  ASSERT_FALSE(records.empty());
  EXPECT_TRUE(std::regex_match(records[0].message,
                               std::regex("Created \\[0x[0-9A-F]{8,16}\\]\n")))
      << records[0].message;
  EXPECT_EQ(records[0].message, "Created [" + hex(addressOf(server)) + "]\n");
  dropInstance();
}

TEST_F(ServerTest, OneInstanceUntilUnregisteredThenANewOne) {
  varn::fault::start(0);
  auto first = SorvServer::getInstance();
  // The factory and a new active object.
  EXPECT_EQ(varn::fault::stop(), 2);
  varn::fault::start(0);
  auto again = SorvServer::getInstance();
  EXPECT_EQ(varn::fault::stop(), 0);
  EXPECT_EQ(first, again);

  asServer(first).unregisterServer();
  varn::fault::start(0);
  auto second = SorvServer::getInstance();
  EXPECT_EQ(varn::fault::stop(), 2);
  EXPECT_NE(second, first);
  EXPECT_EQ(capture.take(), (std::vector<Rec>{created(first), kUnregisterServer,
                                              created(second)}));

  // The old server lives on in the host's handles.
  const std::string firstAddress = hex(addressOf(first));
  again.reset();
  EXPECT_TRUE(capture.take().empty());
  first.reset();
  EXPECT_EQ(capture.take(), std::vector<Rec>{destroyed(firstAddress)});
}

TEST_F(ServerTest, FailedCreationLeavesNoInstance) {
  varn::fault::start(2);
  EXPECT_THROW(SorvServer::getInstance(), varn::fault::InjectedFault);
  varn::fault::stop();
  EXPECT_EQ(varn::fault::lastFailed(), "IObjectFactory::createActiveObject");
  EXPECT_TRUE(capture.take().empty());

  varn::fault::start(0);
  auto server = SorvServer::getInstance();
  EXPECT_EQ(varn::fault::stop(), 2);
  EXPECT_EQ(capture.take(), std::vector<Rec>{created(server)});
}

TEST_F(ServerTest, UnregisterServerTearsDownInOrder) {
  auto host = SorvServer::getInstance();
  SorvServer& server = asServer(host);
  server.registerServer();
  ASSERT_EQ(connectServer(), host);

  // The same name twice gives two sessions; the empty name is a name too.
  const std::vector<std::string> names{"alpha", "alpha", ""};
  std::vector<std::string> sessions;
  std::string snmp;
  for (const std::string& name : names) {
    auto session = host->registerClient(name);
    sessions.push_back(hex(session.get()));
    if (sessions.size() == 2)
      snmp = hex(session->getSnmpSettingsServer().get());
  }
  // From here on the interface layer and the instance hold the last handles.
  const std::string address = hex(addressOf(host));
  host.reset();
  capture.clear();

  std::vector<bool> registered;
  capture.onRecord = [&](const Rec&) {
    registered.push_back(connectServer() != nullptr);
  };
  // What is still alive when the interface layer is told.
  struct AtWithdrawal {
    int activeObjects;
    long handles;
    bool registered;
  };
  std::vector<AtWithdrawal> withdrawals;
  const int activeObjects = liveActiveObjects();
  const auto previousHook = setUnregisterHook([&] {
    const long handles = server.weak_from_this().use_count();
    withdrawals.push_back(
        {liveActiveObjects(), handles, connectServer().get() == &server});
  });
  server.unregisterServer();
  setUnregisterHook(previousHook);
  capture.onRecord = nullptr;

  // The active object is gone; the interface layer's and the instance's
  // handles are the last.
  ASSERT_EQ(withdrawals.size(), 1u);
  EXPECT_EQ(withdrawals[0].activeObjects, activeObjects - 1);
  EXPECT_EQ(withdrawals[0].handles, 2);
  EXPECT_TRUE(withdrawals[0].registered);

  const std::string unregistered = "Unregistered client: ";
  const std::vector<Rec> expected{
      kUnregisterServer,
      trace(2, kSessionFile, kSession + "unregisterClient",
            unregistered + "alpha\n"),
      trace(2, kSessionFile, kSession + "unregisterClient",
            unregistered + "alpha\n"),
      trace(2, "sorv_snmp_settings.cpp",
            "varn::hadrix::sorv::SnmpSettings::~SnmpSettings",
            "Destroy [" + snmp + "]\n"),
      trace(2, kSessionFile, kSession + "unregisterClient",
            unregistered + "\n"),
      trace(2, kSessionFile, kSession + "~ServerSession",
            "Destroy [" + sessions[0] + "]\n"),
      trace(2, kSessionFile, kSession + "~ServerSession",
            "Destroy [" + sessions[1] + "]\n"),
      trace(2, kSessionFile, kSession + "~ServerSession",
            "Destroy [" + sessions[2] + "]\n"),
      destroyed(address)};
  EXPECT_EQ(capture.take(), expected);
  // The interface layer is told after the sessions are gone and before the
  // instance lets the server go.
  std::vector<bool> expectedRegistered(expected.size(), true);
  expectedRegistered.back() = false;
  EXPECT_EQ(registered, expectedRegistered);
  EXPECT_EQ(connectServer(), nullptr);
}

// A session's unregisterClient() raises at its trace (a sink that fails, an
// allocation that fails): the tear-down stops there and leaves the server as
// it was but for the sessions it had unregistered, still registered and
// serving; a retry unregisters the sessions not reached, the failing one
// included, and finishes the tear-down.
TEST_F(ServerTest, FailedTearDownLeavesTheRestForTheRetry) {
  struct Case {
    std::size_t failing;  // the index of the session whose trace raises
    bool outOfMemory;     // std::bad_alloc, else the sink's own error
  };
  const std::vector<std::string> names{"first", "second", "third"};
  for (const Case& c : {Case{0, true}, Case{1, false}, Case{2, true}}) {
    SCOPED_TRACE(names[c.failing]);
    auto host = SorvServer::getInstance();
    SorvServer& server = asServer(host);
    server.registerServer();
    const int activeObjects = liveActiveObjects();
    std::vector<std::weak_ptr<varn::iface::sorvi::IServerSession>> listed;
    for (const std::string& name : names) {
      listed.push_back(host->registerClient(name));
    }
    int withdrawals = 0;
    const auto previousHook = setUnregisterHook([&] { ++withdrawals; });
    capture.clear();

    bool raised = false;
    capture.onRecord = [&](const Rec& r) {
      if (raised || !isUnregisteredClient(r, names[c.failing])) return;
      raised = true;
      if (c.outOfMemory) throw std::bad_alloc();
      throw std::runtime_error("the sink failed");
    };
    if (c.outOfMemory) {
      EXPECT_THROW(server.unregisterServer(), std::bad_alloc);
    } else {
      EXPECT_THROW(server.unregisterServer(), std::runtime_error);
    }
    capture.onRecord = nullptr;
    ASSERT_TRUE(raised);

    // Unregistered up to the failing one, whose trace was written; nothing
    // after it, and nothing of the tear-down's end.
    std::multiset<std::string> reached;
    for (std::size_t i = 0; i <= c.failing; ++i) {
      reached.insert("Unregistered client: " + names[i] + "\n");
    }
    EXPECT_EQ(unregisteredMessages(capture.take()), reached);
    EXPECT_EQ(withdrawals, 0);
    EXPECT_EQ(connectServer(), host);
    EXPECT_EQ(SorvServer::getInstance(), host);
    EXPECT_EQ(liveActiveObjects(), activeObjects);
    for (const auto& watch : listed) {
      EXPECT_FALSE(watch.expired()) << "a session left the list";
    }
    // The server still serves: a new client is listed, and the retry ends it.
    // (Registering also sweeps out the sessions unregistered so far.)
    auto late = host->registerClient("late");
    EXPECT_EQ(late.use_count(), 2) << "the new session was not listed";
    late.reset();
    capture.clear();

    server.unregisterServer();
    std::multiset<std::string> rest{"Unregistered client: late\n"};
    for (std::size_t i = c.failing; i < names.size(); ++i) {
      rest.insert("Unregistered client: " + names[i] + "\n");
    }
    EXPECT_EQ(unregisteredMessages(capture.take()), rest);
    EXPECT_EQ(withdrawals, 1);
    EXPECT_EQ(connectServer(), nullptr);
    EXPECT_EQ(liveActiveObjects(), activeObjects - 1);
    for (const auto& watch : listed) EXPECT_TRUE(watch.expired());
    setUnregisterHook(previousHook);
    // The instance was let go: the next one is new.
    EXPECT_NE(SorvServer::getInstance(), host);
    host.reset();
    dropInstance();
  }
}

// A host that runs for years registers clients without end: the list keeps
// only the sessions that are still live, and the tear-down unregisters
// exactly those.
TEST_F(ServerTest, RegisterClientDropsTheSessionsTheirClientsEnded) {
  auto host = SorvServer::getInstance();
  auto gone = host->registerClient("gone");
  auto live = host->registerClient("live");
  auto kept = host->registerClient("kept");
  const std::string goneAddress = hex(gone.get());
  gone->unregisterClient();
  kept->unregisterClient();
  // The client of "kept" still holds its session; nobody holds "gone" but
  // the list.
  const std::weak_ptr<varn::iface::sorvi::IServerSession> goneWatch = gone;
  gone.reset();
  ASSERT_FALSE(goneWatch.expired());
  capture.clear();

  auto next = host->registerClient("next");
  EXPECT_TRUE(goneWatch.expired()) << "an ended session is still listed";
  EXPECT_EQ(kept.use_count(), 1) << "an ended session is still listed";
  EXPECT_EQ(live.use_count(), 2) << "a live session was dropped";
  EXPECT_EQ(next.use_count(), 2) << "the new session was not listed";
  // Found without asking isUnregistered(): no error trace. The ended
  // session goes after its successor is made.
  const std::string nextAddress = hex(next.get());
  EXPECT_EQ(
      capture.take(),
      (std::vector<Rec>{kRegisterClient,
                        trace(2, kSessionFile, kSession + "ServerSession",
                              "Created [" + nextAddress + "]: next\n"),
                        trace(2, kSessionFile, kSession + "~ServerSession",
                              "Destroy [" + goneAddress + "]\n")}));

  // The tear-down unregisters the live sessions in the order of
  // registration, and only them.
  live.reset();
  next.reset();
  capture.clear();
  asServer(host).unregisterServer();
  EXPECT_EQ(unregisteredMessages(capture.take()),
            (std::multiset<std::string>{"Unregistered client: live\n",
                                        "Unregistered client: next\n"}));
}

// Churn: the ended sessions that stay listed do not grow with the pairs.
// With few live sessions every registration drops them all; with many, the
// list is swept once it has doubled, so at most about as many ended ones as
// live ones stay. Either way the tear-down unregisters exactly the live.
TEST_F(ServerTest, RegistrationChurnHoldsABoundedNumberOfEndedSessions) {
  constexpr int kPairs = 1000;
  struct Case {
    int live;
    std::size_t mostEndedHeld;  // after the pairs
  };
  for (const Case& c : {Case{1, 1}, Case{200, 202}}) {
    SCOPED_TRACE(c.live);
    auto host = SorvServer::getInstance();
    std::vector<std::shared_ptr<varn::iface::sorvi::IServerSession>> live;
    std::multiset<std::string> expected;
    for (int i = 0; i < c.live; ++i) {
      const std::string name = "live " + std::to_string(i);
      live.push_back(host->registerClient(name));
      expected.insert("Unregistered client: " + name + "\n");
    }
    std::vector<std::weak_ptr<varn::iface::sorvi::IServerSession>> ended;
    for (int i = 0; i < kPairs; ++i) {
      auto session = host->registerClient("pair " + std::to_string(i));
      session->unregisterClient();
      ended.push_back(session);
    }
    std::size_t held = 0;
    for (const auto& watch : ended) held += watch.expired() ? 0 : 1;
    EXPECT_GE(held, 1u);
    EXPECT_LE(held, c.mostEndedHeld);

    capture.clear();
    asServer(host).unregisterServer();
    const auto records = capture.take();
    EXPECT_EQ(unregisteredMessages(records), expected);
    for (const Rec& record : records) {
      EXPECT_NE(record.level, 1) << "error trace: " << record.message;
    }
    for (const auto& watch : ended) EXPECT_TRUE(watch.expired());
  }
}

// When the list is swept, registration by registration: every time while
// it is short, then once it has doubled since the last sweep. A model of
// that rule predicts how many ended sessions stay listed after each step;
// sweeping too often (a registration costing O(listed sessions)) or too
// seldom (the list growing past twice its live sessions) shows as a
// difference.
TEST_F(ServerTest, TheListIsSweptOnceItHasDoubledSinceTheLastSweep) {
  // Sessions listed, ended among them, and the size that sweeps next.
  struct ListModel {
    std::size_t listed = 0;
    std::size_t ended = 0;
    std::size_t sweepAt = 0;
    void registration() {
      constexpr std::size_t kExactSweep = 64;  // SorvServer's own
      if (listed < kExactSweep || listed >= sweepAt) {
        listed -= ended;
        ended = 0;
        sweepAt = 2 * listed;
      }
      ++listed;
    }
  };
  constexpr int kLive = 100;
  constexpr int kPairs = 400;
  auto host = SorvServer::getInstance();
  ListModel model;
  std::vector<std::shared_ptr<varn::iface::sorvi::IServerSession>> live;
  for (int i = 0; i < kLive; ++i) {
    live.push_back(host->registerClient("live " + std::to_string(i)));
    model.registration();
  }
  // Only the list holds an ended session: it lives while it is listed.
  std::vector<std::weak_ptr<varn::iface::sorvi::IServerSession>> ended;
  const auto listedEnded = [&] {
    return static_cast<std::size_t>(
        std::count_if(ended.begin(), ended.end(),
                      [](const auto& watch) { return !watch.expired(); }));
  };
  // A live session ends as well, with the others still listed after it.
  live.front()->unregisterClient();
  ended.push_back(live.front());
  live.front().reset();
  ++model.ended;
  std::size_t sweeps = 0;
  for (int i = 0; i < kPairs; ++i) {
    SCOPED_TRACE("pair " + std::to_string(i));
    auto session = host->registerClient("pair " + std::to_string(i));
    const std::size_t before = model.ended;
    model.registration();
    if (model.ended < before) ++sweeps;
    session->unregisterClient();
    ended.push_back(session);
    session.reset();
    ++model.ended;
    ASSERT_EQ(listedEnded(), model.ended);
  }
  // The last short sweep left 63, so the first sweep here comes at 126
  // listed; each leaves the 99 live, so the next come at 198, every 99
  // registrations: the rule was seen to wait and to sweep, four times.
  EXPECT_EQ(sweeps, 4u);
  EXPECT_GT(model.ended, 1u);
  asServer(host).unregisterServer();
  EXPECT_EQ(listedEnded(), 0u);
}

TEST_F(ServerTest, TornDownServerRefusesLateClients) {
  auto old = SorvServer::getInstance();
  asServer(old).registerServer();
  asServer(old).unregisterServer();
  EXPECT_EQ(connectServer(), nullptr);
  EXPECT_NE(SorvServer::getInstance(), old);
  capture.clear();

  EXPECT_THROW(old->registerClient("late"), std::logic_error);
  EXPECT_EQ(capture.take(), std::vector<Rec>{kRegisterClient});

  // Nothing was listed: dropping the server releases no session.
  const std::string address = hex(addressOf(old));
  old.reset();
  EXPECT_EQ(capture.take(), std::vector<Rec>{destroyed(address)});
}

// The tear-down runs while a client's session is being made: the late
// session is refused rather than listed by a server that is gone.
TEST_F(ServerTest, TearDownDuringRegisterClientRefusesTheClient) {
  auto host = SorvServer::getInstance();
  SorvServer& server = asServer(host);
  std::string session;
  capture.clear();
  capture.onRecord = [&](const Rec& r) {
    if (r.function != kSession + "ServerSession") return;
    session = r.message.substr(r.message.find('[') + 1,
                               r.message.find(']') - r.message.find('[') - 1);
    server.unregisterServer();
  };
  EXPECT_THROW(host->registerClient("late"), std::logic_error);
  capture.onRecord = nullptr;

  // Not unregistered, since never listed: it goes with the call.
  EXPECT_EQ(
      capture.take(),
      (std::vector<Rec>{kRegisterClient,
                        trace(2, kSessionFile, kSession + "ServerSession",
                              "Created [" + session + "]: late\n"),
                        kUnregisterServer,
                        trace(2, kSessionFile, kSession + "~ServerSession",
                              "Destroy [" + session + "]\n")}));
}

TEST_F(ServerTest, CopySharesTheSessionsButCannotRegister) {
  auto host = SorvServer::getInstance();
  const std::string session = hex(host->registerClient("shared").get());
  capture.clear();
  std::string copyAddress;
  {
    SorvServer copy(asServer(host));
    copyAddress = hex(&copy);
    EXPECT_TRUE(capture.take().empty());
    try {
      copy.registerServer();
      ADD_FAILURE() << "a copy was registered";
    } catch (const std::bad_weak_ptr& e) {
      EXPECT_STREQ(e.what(), "bad_weak_ptr");
    }
    EXPECT_EQ(connectServer(), nullptr);

    // The original unregisters the session; the copy still holds it.
    asServer(host).unregisterServer();
    EXPECT_EQ(
        capture.take(),
        (std::vector<Rec>{kUnregisterServer,
                          trace(2, kSessionFile, kSession + "unregisterClient",
                                "Unregistered client: shared\n")}));
  }
  EXPECT_EQ(
      capture.take(),
      (std::vector<Rec>{destroyed(copyAddress),
                        trace(2, kSessionFile, kSession + "~ServerSession",
                              "Destroy [" + session + "]\n")}));
}

// A server that goes with its sessions still listed releases them from the
// first registered to the last, after its own trace.
TEST_F(ServerTest, DestroyedServerReleasesItsSessionsFirstToLast) {
  auto host = SorvServer::getInstance();
  std::vector<std::string> sessions;
  for (const char* name : {"first", "second", "third"}) {
    sessions.push_back(hex(host->registerClient(name).get()));
  }
  // The copy becomes the sessions' only holder.
  auto copy = std::make_unique<SorvServer>(asServer(host));
  asServer(host).unregisterServer();
  host.reset();
  capture.clear();

  const std::string copyAddress = hex(copy.get());
  copy.reset();
  std::vector<Rec> expected{destroyed(copyAddress)};
  for (const std::string& session : sessions) {
    expected.push_back(trace(2, kSessionFile, kSession + "~ServerSession",
                             "Destroy [" + session + "]\n"));
  }
  EXPECT_EQ(capture.take(), expected);
}

// The only test of this program that asks for settings servers: the count
// belongs to the process.
TEST_F(ServerTest, SettingsServerCountRunsOverTheProcess) {
  const Rec forbidden =
      event(3, kServerFile, kServer + "getSettingsServer",
            "Getting the settings server more than once is forbidden!");
  const auto settingsCreated = [](const void* object) {
    return trace(3, "sorv_settings.cpp",
                 "varn::hadrix::sorv::settings::settings",
                 "Created [" + hex(object) + "]");
  };

  auto first = SorvServer::getInstance();
  capture.clear();
  auto a = first->getSettingsServer("a");
  auto b = first->getSettingsServer("b");
  auto c = first->getSettingsServer("");
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_NE(a, c);
  EXPECT_EQ(capture.take(),
            (std::vector<Rec>{settingsCreated(a.get()), forbidden,
                              settingsCreated(b.get()), forbidden,
                              settingsCreated(c.get())}));

  // The server keeps no reference to what it handed out.
  const std::string address = hex(a.get());
  a.reset();
  EXPECT_EQ(capture.take(),
            std::vector<Rec>{trace(3, "sorv_settings.cpp",
                                   "varn::hadrix::sorv::settings::~settings",
                                   "Destroyed [" + address + "]")});

  asServer(first).unregisterServer();
  auto second = SorvServer::getInstance();
  capture.clear();
  auto d = second->getSettingsServer("d");
  EXPECT_EQ(capture.take(),
            (std::vector<Rec>{forbidden, settingsCreated(d.get())}));
}

TEST_F(ServerTest, InitConnectAndDisconnect) {
  auto host = SorvServer::getInstance();
  SorvServer& server = asServer(host);
  capture.clear();

  varn::fault::start(0);
  server.initServer();
  server.connectServer();
  EXPECT_EQ(varn::fault::stop(), 0);

  // disconnectServer ends the store's connection and does nothing else.
  varn::fault::start(0);
  server.disconnectServer();
  EXPECT_EQ(varn::fault::stop(), 1);
  varn::fault::start(1);
  EXPECT_THROW(server.disconnectServer(), varn::fault::InjectedFault);
  varn::fault::stop();
  EXPECT_EQ(varn::fault::lastFailed(), "velk::disconnect");

  EXPECT_TRUE(capture.take().empty());
  EXPECT_EQ(connectServer(), nullptr);
}

// Which of the two descriptors exist before the switch.
struct WebCase {
  bool web;
  bool noweb;
};

class WebServiceTest : public ServerTest,
                       public ::testing::WithParamInterface<WebCase> {
 protected:
  static constexpr char kWeb[] =
      "C:\\varn\\web\\base\\webapps\\StableWSDiscoveryEndpoint\\WEB-INF\\web."
      "xml";
  static constexpr char kNoWeb[] =
      "C:\\varn\\web\\base\\webapps\\StableWSDiscoveryEndpoint\\WEB-INF\\noweb."
      "xml";

  void SetUp() override {
    SORV_SKIP_UNLESS_MACHINE_PATHS();
    ServerTest::SetUp();
#if !defined(_WIN32)
    root_ = std::make_unique<sorvtest::TestFolder>("sorv-server");
    ::setenv("VARN_DRIVE_ROOT", root_->path().c_str(), 1);
#endif
    fs::create_directories(local(kWeb).parent_path());
  }
  void TearDown() override {
    if (!sorvtest::mayTouchMachinePaths()) return;  // skipped in SetUp
    std::error_code ec;
    fs::remove(local(kWeb), ec);
    fs::remove(local(kNoWeb), ec);
#if !defined(_WIN32)
    root_.reset();
    ::unsetenv("VARN_DRIVE_ROOT");
#endif
    ServerTest::TearDown();
  }

  // Where a drive path lives on this machine.
  static fs::path local(const std::string& drivePath) {
#if defined(_WIN32)
    return drivePath;
#else
    return winfile::localPath(drivePath);
#endif
  }

  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
#if !defined(_WIN32)
  // Where the drives stand; on Windows they are the machine's own.
  std::unique_ptr<sorvtest::TestFolder> root_;
#endif
};

TEST_P(WebServiceTest, ReplacesTheDescriptorAndReportsNothing) {
  const WebCase c = GetParam();
  const std::string standBy = "<web-app><!-- no endpoint --></web-app>\n";
  if (c.web) write(local(kWeb), "<web-app><servlet/></web-app>\n");
  if (c.noweb) write(local(kNoWeb), standBy);

  asServer(SorvServer::getInstance()).configureWebService();

#if !defined(_WIN32)
  // The copy replaces whatever stands at the target, even a descriptor that
  // the delete could not remove.
  const auto asked = winfile::lastCopyRequest();
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->existingFileName, kNoWeb);
  EXPECT_EQ(asked->newFileName, kWeb);
  EXPECT_FALSE(asked->failIfExists);
#endif
  if (c.noweb) {
    EXPECT_EQ(read(local(kWeb)), standBy);
    EXPECT_EQ(read(local(kNoWeb)), standBy);
  } else {
    EXPECT_FALSE(fs::exists(local(kWeb)));
  }
  const std::vector<Rec> expected{
      created(SorvServer::getInstance()),
      trace(2, kServerFile, kServer + "configureWebService",
            "Disabling WSD-Print")};
  EXPECT_EQ(capture.take(), expected);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, WebServiceTest,
                         ::testing::Values(WebCase{true, true},
                                           WebCase{false, true},
                                           WebCase{true, false},
                                           WebCase{false, false}));

}  // namespace
}  // namespace sorv_test
