// Client sessions: their traces, the settings servers they hand out, the
// SNMP one that they keep, and unregistering.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "server_support.h"
#include "trace_capture.h"

namespace sorv_test {
namespace {

using varn::iface::sorvi::IServerSession;

constexpr char kSessionFile[] = "sorv_server_session.cpp";
constexpr char kSnmpFile[] = "sorv_snmp_settings.cpp";
const std::string kSession = "varn::hadrix::sorv::ServerSession::";
const std::string kSnmp = "varn::hadrix::sorv::SnmpSettings::";

const Rec kGetSnmp =
    trace(3, kSessionFile, kSession + "getSnmpSettingsServer", "");

Rec snmpCreated(const std::string& address) {
  return trace(2, kSnmpFile, kSnmp + "SnmpSettings",
               "Created [" + address + "]\n");
}

Rec snmpDestroyed(const std::string& address) {
  return trace(2, kSnmpFile, kSnmp + "~SnmpSettings",
               "Destroy [" + address + "]\n");
}

Rec unregistered(const std::string& name) {
  return trace(2, kSessionFile, kSession + "unregisterClient",
               "Unregistered client: " + name + "\n");
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dropInstance();
    server = SorvServer::getInstance();
    session = server->registerClient("client");
    capture.clear();
  }
  void TearDown() override {
    session.reset();
    server.reset();
    dropInstance();
  }

  TraceCapture capture{3};
  std::shared_ptr<varn::iface::sorvi::ISorv> server;
  std::shared_ptr<IServerSession> session;
};

// Names go into the traces as they are, printf directives included.
class SessionNameTest : public SessionTest,
                        public ::testing::WithParamInterface<std::string> {};

TEST_P(SessionNameTest, TracesCreationUnregisteringAndDestruction) {
  const std::string name = GetParam();
  auto named = server->registerClient(name);
  const std::string address = hex(named.get());
  named->unregisterClient();
  named.reset();
  // Still listed, since no client registered after it ended: the server's
  // tear-down releases it without unregistering it again.
  asServer(server).unregisterServer();

  const std::vector<Rec> expected{
      trace(2, "sorv_server.cpp",
            "varn::hadrix::sorv::SorvServer::registerClient", ""),
      trace(2, kSessionFile, kSession + "ServerSession",
            "Created [" + address + "]: " + name + "\n"),
      unregistered(name),
      trace(2, "sorv_server.cpp",
            "varn::hadrix::sorv::SorvServer::unregisterServer", ""),
      unregistered("client"),
      trace(2, kSessionFile, kSession + "~ServerSession",
            "Destroy [" + address + "]\n")};
  EXPECT_EQ(capture.take(), expected);
}

INSTANTIATE_TEST_SUITE_P(Names, SessionNameTest,
                         ::testing::Values("alpha", "", "100%s %d %n"));

TEST_F(SessionTest, KeepsOnlyTheLastSnmpSettingsServer) {
  auto first = session->getSnmpSettingsServer();
  const std::string firstAddress = hex(first.get());
  // The session keeps the first one alive for now.
  first.reset();
  EXPECT_EQ(capture.take(),
            (std::vector<Rec>{kGetSnmp, snmpCreated(firstAddress)}));

  auto second = session->getSnmpSettingsServer();
  const std::string secondAddress = hex(second.get());
  EXPECT_NE(secondAddress, firstAddress);
  // The first goes when the second takes its place.
  EXPECT_EQ(capture.take(),
            (std::vector<Rec>{kGetSnmp, snmpCreated(secondAddress),
                              snmpDestroyed(firstAddress)}));
  // The second stays with the session.
  second.reset();
  EXPECT_TRUE(capture.take().empty());
}

TEST_F(SessionTest, OtherGettersMakeANewAdapterEveryTime) {
  auto snmp = session->getSnmpSettingsServer();
  const std::string snmpAddress = hex(snmp.get());
  snmp.reset();
  capture.clear();

  auto wsd1 = session->getWsdPrintSettingsServer();
  auto wsd2 = session->getWsdPrintSettingsServer();
  auto ipp1 = session->getIppSettingsServer();
  auto ipp2 = session->getIppSettingsServer();
  auto pavlix1 = session->getPavlixSettingsServer();
  auto pavlix2 = session->getPavlixSettingsServer();
  EXPECT_NE(wsd1, wsd2);
  EXPECT_NE(ipp1, ipp2);
  EXPECT_NE(pavlix1, pavlix2);
  // They trace nothing, and the kept SNMP settings server stays.
  EXPECT_TRUE(capture.take().empty());
  session->unregisterClient();
  EXPECT_EQ(capture.take(), (std::vector<Rec>{unregistered("client"),
                                              snmpDestroyed(snmpAddress)}));
}

TEST_F(SessionTest, UnregisterClientReleasesWhatTheSessionHolds) {
  auto held = session->getSnmpSettingsServer();
  auto kept = session->getSnmpSettingsServer();
  const std::string keptAddress = hex(kept.get());
  kept.reset();
  capture.clear();

  session->unregisterClient();
  EXPECT_EQ(capture.take(), (std::vector<Rec>{unregistered("client"),
                                              snmpDestroyed(keptAddress)}));
  // Twice: traced again, nothing more released.
  session->unregisterClient();
  EXPECT_EQ(capture.take(), std::vector<Rec>{unregistered("client")});

  // No active object any more, so no SNMP settings server; the one that the
  // client holds is untouched.
  EXPECT_THROW(session->getSnmpSettingsServer(), std::logic_error);
  EXPECT_EQ(capture.take(), std::vector<Rec>{kGetSnmp});
  held->forwardedCall1("sysName", "held");
  EXPECT_EQ(held->forwardedCall2("sysName"), "held");

  // The other three getters work as before.
  EXPECT_NE(session->getWsdPrintSettingsServer(), nullptr);
  EXPECT_NE(session->getIppSettingsServer(), nullptr);
  EXPECT_NE(session->getPavlixSettingsServer(), nullptr);
  EXPECT_TRUE(capture.take().empty());

  const std::string heldAddress = hex(held.get());
  held.reset();
  EXPECT_EQ(capture.take(), std::vector<Rec>{snmpDestroyed(heldAddress)});
}

}  // namespace
}  // namespace sorv_test
