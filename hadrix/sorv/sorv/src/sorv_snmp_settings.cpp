// SnmpSettings and InputChannelStatusServer: SNMP settings, alert and error
// list, and the input-channel notification and count.
#include "sorv_snmp_settings.h"

#include <utility>

#include "sorv_trace.h"
#include "util/IRemMediator.h"

namespace varn::hadrix::sorv {

using com_varn::si::hadrix::util::IRemMediator;
using varn::activeobject::borrow_handle;
using varn::activeobject::IActiveObject;
using varn::iface::sorvi::AlertErrorInformation;
using varn::iface::sorvi::IInputChannelStatusListener;
using varn::iface::sorvi::IInputChannelStatusServer;

SnmpSettings::SnmpSettings(std::shared_ptr<IActiveObject> activeObject)
    : activeObject_(std::move(activeObject)) {
  SORV_TRACE(2, "varn::hadrix::sorv::SnmpSettings::SnmpSettings",
             "Created [" SORV_ADDRESS "]\n", detail::address(this));
  // The mediator goes as soon as the back end is stored.
  backend_ = IRemMediator::createInstance()->getSnmpBackend();
}

SnmpSettings::~SnmpSettings() {
  SORV_TRACE(2, "varn::hadrix::sorv::SnmpSettings::~SnmpSettings",
             "Destroy [" SORV_ADDRESS "]\n", detail::address(this));
  // Withdrawn before taking the lock: removeObserver waits for an update in
  // flight, and that update may be waiting for the lock. Once it returns, no
  // update reaches this object any more.
  backend_->removeObserver(this);
  std::shared_ptr<IInputChannelStatusListener> listener;
  {
    IActiveObject::scoped_lock lock(activeObject_, borrow_handle);
    listener.swap(listener_);
    lock.unlock();
  }
  // The listener goes here, with the lock given up; then the back end, then
  // the active object.
}

std::shared_ptr<IInputChannelStatusServer>
SnmpSettings::getInputChannelStatusServer(
    std::shared_ptr<IInputChannelStatusListener> listener) {
  SORV_TRACE_ENTRY(
      3, "varn::hadrix::sorv::SnmpSettings::getInputChannelStatusServer");
  {
    IActiveObject::scoped_lock lock(activeObject_, borrow_handle);
    listener_.swap(listener);
    lock.unlock();
  }
  // The previous listener, now in `listener`, goes with the lock given up.
  listener.reset();
  backend_->addObserver(this);
  return std::make_shared<InputChannelStatusServer>();
}

void SnmpSettings::forwardedCall1(const std::string& name,
                                  const std::string& value) {
  backend_->forwardedCall1(name, value);
}

std::string SnmpSettings::forwardedCall2(const std::string& name) {
  return backend_->forwardedCall2(name);
}

bool SnmpSettings::forwardedCall3(std::int32_t port) {
  return backend_->forwardedCall3(port);
}

std::vector<std::string> SnmpSettings::forwardedCall4() {
  return backend_->forwardedCall4();
}

std::vector<AlertErrorInformation> SnmpSettings::getSnmpAlertErrorInfoList() {
  SORV_TRACE_ENTRY(
      3, "varn::hadrix::sorv::SnmpSettings::getSnmpAlertErrorInfoList");
  std::vector<AlertErrorInformation> result;
  const auto entries = backend_->getAlertEntries();
  result.reserve(entries.size());
  // Each value is filled where it stands in the result: every string is
  // copied once, out of the entry, and moved from there.
  for (const auto& entry : entries) {
    AlertErrorInformation& info = result.emplace_back();
    info.setAlertCode(entry->getAlertCode());
    info.setSeverityLevelCritical(entry->isSeverityLevelCritical());
    info.setTrainingLevel(entry->getTrainingLevel());
    info.setGroup(entry->getGroup());
    info.setDescription(entry->getDescription());
  }
  return result;
}

void SnmpSettings::update(int value) {
  SORV_TRACE_ENTRY(3, "varn::hadrix::sorv::SnmpSettings::update");
  std::shared_ptr<IInputChannelStatusListener> listener;
  {
    // The lock borrows the member handle: this object, and so the handle,
    // lives at least until the back end's update() call returns.
    IActiveObject::scoped_lock lock(activeObject_, borrow_handle);
    if (!listener_) return;
    listener = listener_;
    lock.unlock();
  }
  // No member is touched from here on: the listener may drop the last
  // handle to this settings server.
  listener->notifyInputChannelStatus(value);
}

InputChannelStatusServer::InputChannelStatusServer() {
  SORV_TRACE(
      2,
      "varn::hadrix::sorv::InputChannelStatusServer::InputChannelStatusServer",
      "Created [" SORV_ADDRESS "]\n", detail::address(this));
}

InputChannelStatusServer::~InputChannelStatusServer() {
  SORV_TRACE(
      2,
      "varn::hadrix::sorv::InputChannelStatusServer::~InputChannelStatusServer",
      "Destroy [" SORV_ADDRESS "]\n", detail::address(this));
}

std::int32_t InputChannelStatusServer::getNumberOfChannelOnLine() {
  SORV_TRACE_ENTRY(
      3,
      "varn::hadrix::sorv::InputChannelStatusServer::getNumberOfChannelOnLine");
  // Declared in this order, the back end goes before the mediator.
  const std::shared_ptr<IRemMediator> mediator = IRemMediator::createInstance();
  const auto backend = mediator->getSnmpBackend();
  return backend->getNumberOfChannelOnLine();
}

}  // namespace varn::hadrix::sorv
