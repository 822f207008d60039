// A client session from inside: isUnregistered(), which nothing outside the
// library can reach, since the session's class is not exported. Built with
// the session's own sources.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "activeobject/IObjectFactory.h"
#include "sorv_server_session.h"
#include "trace_capture.h"

namespace sorv_test {
namespace {

using varn::hadrix::sorv::ServerSession;

Rec stillRegistered(const std::string& name) {
  return trace(1, "sorv_server_session.cpp",
               "varn::hadrix::sorv::ServerSession::isUnregistered",
               "Client " + name + " has not been unregistered");
}

TEST(SessionStateTest, UnregisteredOnceTheActiveObjectIsGone) {
  TraceCapture capture{3};
  auto session = std::make_shared<ServerSession>(
      "probe", varn::activeobject::IObjectFactory::GetObjectFactory()
                   ->createActiveObject("SorvServer"));
  capture.clear();

  // A registered client says so in a record of level 1, every time.
  EXPECT_FALSE(session->isUnregistered());
  EXPECT_FALSE(session->isUnregistered());
  EXPECT_EQ(capture.take(), (std::vector<Rec>{stillRegistered("probe"),
                                              stillRegistered("probe")}));

  session->unregisterClient();
  capture.clear();
  EXPECT_TRUE(session->isUnregistered());
  EXPECT_TRUE(capture.take().empty());
}

TEST(SessionStateTest, ASessionMadeWithoutAnActiveObjectIsUnregistered) {
  TraceCapture capture{3};
  ServerSession session("none", nullptr);
  capture.clear();
  EXPECT_TRUE(session.isUnregistered());
  EXPECT_TRUE(capture.take().empty());
}

}  // namespace
}  // namespace sorv_test
