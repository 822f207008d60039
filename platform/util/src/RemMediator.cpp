// IRemMediator::createInstance and its replaceable factory. Unless a factory
// is installed, each call makes a small mediator that hands out the
// process's back ends; the installed factory is looked at only while the
// flag says there is one, so the default path takes no lock.
#include <atomic>
#include <mutex>

#include "fault/fault.h"
#include "util/Backends.h"
#include "util/IRemMediator.h"

namespace com_varn::si::hadrix::util {
namespace {

class RemMediator : public IRemMediator {
 public:
  std::string name() const override { return "RemMediator"; }
  std::shared_ptr<IWsdPrintBackend> getWsdPrintBackend() override {
    varn::fault::point("IRemMediator::getWsdPrintBackend");
    return processBackends().wsd;
  }
  std::shared_ptr<ISnmpBackend> getSnmpBackend() override {
    varn::fault::point("IRemMediator::getSnmpBackend");
    return processBackends().snmp;
  }
  std::shared_ptr<IIppBackend> getIppBackend() override {
    varn::fault::point("IRemMediator::getIppBackend");
    return processBackends().ipp;
  }
  std::shared_ptr<IPavlixBackend> getPavlixBackend() override {
    varn::fault::point("IRemMediator::getPavlixBackend");
    return processBackends().pavlix;
  }
};

// Constant-initialised: true while a factory of the user's is installed.
std::atomic<bool> customFactory{false};

struct FactorySlot {
  std::mutex mutex;
  std::shared_ptr<const IRemMediator::Factory> factory;
};

// Never destroyed: mediators may be made while the process exits.
FactorySlot& slot() {
  static FactorySlot* const s = new FactorySlot;
  return *s;
}

}  // namespace

std::shared_ptr<IRemMediator> IRemMediator::createInstance() {
  varn::fault::point("IRemMediator::createInstance");
  if (customFactory.load(std::memory_order_acquire)) {
    std::shared_ptr<const Factory> factory;
    {
      FactorySlot& s = slot();
      std::lock_guard<std::mutex> lock(s.mutex);
      factory = s.factory;
    }
    if (factory) return (*factory)();
  }
  return std::make_shared<RemMediator>();
}

IRemMediator::Factory IRemMediator::setFactory(Factory factory) {
  std::shared_ptr<const Factory> next;
  if (factory) next = std::make_shared<const Factory>(std::move(factory));
  FactorySlot& s = slot();
  std::shared_ptr<const Factory> previous;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    previous = std::move(s.factory);
    customFactory.store(next != nullptr, std::memory_order_release);
    s.factory = std::move(next);
  }
  return previous ? *previous : Factory();
}

}  // namespace com_varn::si::hadrix::util
