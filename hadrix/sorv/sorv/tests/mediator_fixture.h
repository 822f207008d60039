// A fixture that installs its own mediator factory for the length of a test:
// the mediators handed out are mocks, either queued by the test or made on
// demand over the fixture's back ends.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "mocks.h"

namespace sorv_test {

class MediatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousFactory_ =
        util::IRemMediator::setFactory([this] { return nextMediator(); });
  }
  void TearDown() override { util::IRemMediator::setFactory(previousFactory_); }

  // The next createInstance() hands out `mediator`.
  void queue(std::shared_ptr<util::IRemMediator> mediator) {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.push_back(std::move(mediator));
  }

  // A mediator that hands out the fixture's back ends.
  std::shared_ptr<MockMediator> defaultMediator() {
    auto mediator = std::make_shared<::testing::NiceMock<MockMediator>>();
    ON_CALL(*mediator, getSnmpBackend()).WillByDefault([this] {
      return std::shared_ptr<util::ISnmpBackend>(snmp);
    });
    ON_CALL(*mediator, getIppBackend()).WillByDefault([this] {
      return std::shared_ptr<util::IIppBackend>(ipp);
    });
    ON_CALL(*mediator, getPavlixBackend()).WillByDefault([this] {
      return std::shared_ptr<util::IPavlixBackend>(pavlix);
    });
    ON_CALL(*mediator, getWsdPrintBackend()).WillByDefault([this] {
      return std::shared_ptr<util::IWsdPrintBackend>(wsd);
    });
    return mediator;
  }

  // createInstance() calls since the test began.
  int mediatorsCreated() const { return created_.load(); }

  // Handed out by the default mediators.
  template <class Mock>
  using Nice = std::shared_ptr<::testing::NiceMock<Mock>>;
  Nice<MockSnmpBackend> snmp =
      std::make_shared<::testing::NiceMock<MockSnmpBackend>>();
  Nice<MockIppBackend> ipp =
      std::make_shared<::testing::NiceMock<MockIppBackend>>();
  Nice<MockPavlixBackend> pavlix =
      std::make_shared<::testing::NiceMock<MockPavlixBackend>>();
  Nice<MockWsdPrintBackend> wsd =
      std::make_shared<::testing::NiceMock<MockWsdPrintBackend>>();

 private:
  std::shared_ptr<util::IRemMediator> nextMediator() {
    ++created_;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!queued_.empty()) {
        auto next = std::move(queued_.front());
        queued_.pop_front();
        return next;
      }
    }
    return defaultMediator();
  }

  util::IRemMediator::Factory previousFactory_;
  std::atomic<int> created_{0};
  std::mutex mutex_;
  std::deque<std::shared_ptr<util::IRemMediator>> queued_;
};

}  // namespace sorv_test
