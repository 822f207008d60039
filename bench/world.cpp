/*
 * Keeps one heap-allocated World behind a file-local pointer: the first setUpWorld() builds it,
 * later calls return the same one, and tearDownWorld() deletes it and clears the pointer, so that
 * a new setup can follow. The back ends are created first, then the mediator factory that hands
 * them out, then the server, session and settings servers. Teardown stops the server, lets go of
 * the handles in reverse order and drops the factory before the World it refers to. The pointer is
 * a plain one, so setup and teardown must not overlap other calls.
 */
#include "world.h"

#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "sorv/sorv_server.h"
#include "trace/trace.h"
#include "util/IRemMediator.h"
#include "velk/velk.h"

namespace sorv_bench {
namespace {

using varn::hadrix::sorv::SorvServer;

// Hands out the world's back ends, for the system and the floors alike.
class BenchMediator : public util::IRemMediator {
 public:
  explicit BenchMediator(const World& world) : world_(world) {}
  std::string name() const override { return "BenchMediator"; }
  std::shared_ptr<util::IWsdPrintBackend> getWsdPrintBackend() override {
    return world_.wsd;
  }
  std::shared_ptr<util::ISnmpBackend> getSnmpBackend() override {
    return world_.snmp;
  }
  std::shared_ptr<util::IIppBackend> getIppBackend() override {
    return world_.ipp;
  }
  std::shared_ptr<util::IPavlixBackend> getPavlixBackend() override {
    return world_.pavlix;
  }

 private:
  // A reference, not ownership: the World must outlive every mediator, so tearDownWorld() removes
  // the factory before deleting it.
  const World& world_;
};

World* gWorld = nullptr;

}  // namespace

void BenchListener::notifyInputChannelStatus(int value) {
  benchmark::DoNotOptimize(value);
}

void ObservedSnmpBackend::addObserver(util::InputChannelObserver* observer) {
  util::SnmpBackend::addObserver(observer);
  observer_.store(observer);
}

void ObservedSnmpBackend::removeObserver(util::InputChannelObserver* observer) {
  // Clears the pointer only if it still names this observer: add A, add B, remove A leaves B in
  // place. A failed exchange overwrites its first argument, hence the copy.
  util::InputChannelObserver* expected = observer;
  observer_.compare_exchange_strong(expected, nullptr);
  util::SnmpBackend::removeObserver(observer);
}

util::InputChannelObserver* ObservedSnmpBackend::observer() const {
  return observer_.load();
}

std::shared_ptr<sorvi::ISorv> startServer() {
  std::shared_ptr<sorvi::ISorv> server = SorvServer::getInstance();
  static_cast<SorvServer&>(*server).registerServer();
  return server;
}

// The cast is unchecked, so server must really be the SorvServer that getInstance() hands out.
void stopServer(const std::shared_ptr<sorvi::ISorv>& server) {
  static_cast<SorvServer&>(*server).unregisterServer();
}

World& setUpWorld() {
  if (gWorld != nullptr) return *gWorld;
  // The host runs many threads. Once a process has started a thread, the
  // standard library counts shared handles atomically for good; starting one
  // here makes every case pay that, whichever case runs first.
  std::thread([] {}).join();
  zeb::setTraceLevel(0);
  zeb::setSink([](const zeb::Record&) {});
  velk::useMemory();

  gWorld = new World;
  World& w = *gWorld;
  w.snmp = std::make_shared<ObservedSnmpBackend>();
  w.ipp = std::make_shared<util::IppBackend>();
  w.pavlix = std::make_shared<util::PavlixBackend>();
  w.wsd = std::make_shared<util::WsdPrintBackend>();
  // Installed before the server starts, so that mediators created from then on hand out these back
  // ends.
  util::IRemMediator::setFactory(
      [&w] { return std::make_shared<BenchMediator>(w); });

  w.server = startServer();
  w.session = w.server->registerClient("bench");
  w.settings = w.server->getSettingsServer("bench");
  w.ipp_settings = w.session->getIppSettingsServer();
  w.pavlix_settings = w.session->getPavlixSettingsServer();
  w.wsd_settings = w.session->getWsdPrintSettingsServer();
  w.snmp_settings = w.session->getSnmpSettingsServer();
  w.listener = std::make_shared<BenchListener>();
  w.status_server = w.snmp_settings->getInputChannelStatusServer(w.listener);
  return w;
}

World& world() { return setUpWorld(); }

void tearDownWorld() {
  if (gWorld == nullptr) return;
  World& w = *gWorld;
  // The churn case may have replaced the server; stop whichever is current.
  stopServer(SorvServer::getInstance());
  w.status_server.reset();
  w.listener.reset();
  w.snmp_settings.reset();
  w.wsd_settings.reset();
  w.pavlix_settings.reset();
  w.ipp_settings.reset();
  w.settings.reset();
  w.session.reset();
  w.server.reset();
  util::IRemMediator::setFactory(nullptr);
  delete gWorld;
  gWorld = nullptr;
  zeb::setSink(nullptr);
}

}  // namespace sorv_bench
