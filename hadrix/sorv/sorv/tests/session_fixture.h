// A fixture with a fresh server and one registered session over the
// fixture's mediators, with every record captured at level 3.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "mediator_fixture.h"
#include "server_support.h"
#include "trace_capture.h"

namespace sorv_test {

class ClientSessionTest : public MediatorTest {
 protected:
  explicit ClientSessionTest(std::string clientName)
      : clientName_(std::move(clientName)) {}

  void SetUp() override {
    MediatorTest::SetUp();
    dropInstance();
    server = SorvServer::getInstance();
    session = server->registerClient(clientName_);
    capture.clear();
  }
  void TearDown() override {
    session.reset();
    server.reset();
    dropInstance();
    MediatorTest::TearDown();
  }

  TraceCapture capture{3};
  std::shared_ptr<varn::iface::sorvi::ISorv> server;
  std::shared_ptr<varn::iface::sorvi::IServerSession> session;

 private:
  std::string clientName_;
};

}  // namespace sorv_test
