/*
 * Asks the mediator for the SNMP back end afresh on each call and returns that back end's channel
 * count, keeping no state between calls; the class is reachable only through the factory at the
 * end.
 */
#include "untraced_status.h"

#include <cstdint>

#include "util/IRemMediator.h"

namespace sorv_bench {
namespace {

using com_varn::si::hadrix::util::IRemMediator;

class UntracedStatusServer
    : public varn::iface::sorvi::IInputChannelStatusServer {
 public:
  std::int32_t getNumberOfChannelOnLine() override {
    const std::shared_ptr<IRemMediator> mediator =
        IRemMediator::createInstance();
    const auto backend = mediator->getSnmpBackend();
    return backend->getNumberOfChannelOnLine();
  }
};

}  // namespace

std::shared_ptr<varn::iface::sorvi::IInputChannelStatusServer>
makeUntracedStatusServer() {
  return std::make_shared<UntracedStatusServer>();
}

}  // namespace sorv_bench
