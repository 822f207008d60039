// The IPP, Pavlix and WSD-Print settings servers: each over a back end of
// its own mediator, released back end first, and forwarding unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "server_support.h"
#include "session_fixture.h"
#include "trace_capture.h"

namespace sorv_test {
namespace {

using ::testing::InSequence;
using ::testing::Return;
using ::testing::StrictMock;
using ::testing::Throw;
using varn::iface::sorvi::IServerSession;

// A test queues its mediator first and asks the session for the adapter afterwards. In the other
// order the adapter would get a default mediator over the fixture's own back ends.
class AdapterTest : public ClientSessionTest {
 protected:
  AdapterTest() : ClientSessionTest("adapters") {}

  // Queues a mediator whose only call is expected by `expect`, and logs the
  // destruction of both.
  template <class Backend>
  std::shared_ptr<StrictMock<Backend>> queueStrict(
      const std::function<void(MockMediator&, std::shared_ptr<Backend>)>&
          expect,
      std::vector<std::string>* log = nullptr) {
    // Strict mocks turn a call that no expectation covers into a failure, so a wrongly routed or
    // extra call shows up.
    auto backend = std::make_shared<StrictMock<Backend>>();
    auto mediator = std::make_shared<StrictMock<MockMediator>>();
    expect(*mediator, backend);
    if (log != nullptr) {
      // Both callbacks keep the bare pointer, so the log must be declared before whatever holds
      // the mocks and so outlive them.
      backend->onDestroy = [log] { log->push_back("backend"); };
      mediator->onDestroy = [log] { log->push_back("mediator"); };
    }
    // The local handle goes on return and the queue gives up its own when the mediator is handed
    // out, so the fixture does not prolong the mediator's life.
    queue(mediator);
    return backend;
  }
};

// What differs between the three adapters for the tests they share.
struct Ipp {
  using Backend = MockIppBackend;
  static auto make(IServerSession& s) { return s.getIppSettingsServer(); }
  // Returns a reference to the expectation, which the mock owns, so that the caller can add the
  // action: a back end in queueOne(), an exception in the failure test.
  static auto& getter(MockMediator& m) {
    return EXPECT_CALL(m, getIppBackend());
  }
};
struct Pavlix {
  using Backend = MockPavlixBackend;
  static auto make(IServerSession& s) { return s.getPavlixSettingsServer(); }
  static auto& getter(MockMediator& m) {
    return EXPECT_CALL(m, getPavlixBackend());
  }
};
struct Wsd {
  using Backend = MockWsdPrintBackend;
  static auto make(IServerSession& s) { return s.getWsdPrintSettingsServer(); }
  static auto& getter(MockMediator& m) {
    return EXPECT_CALL(m, getWsdPrintBackend());
  }
};

// A further adapter needs a struct with the same Backend, make and getter, and a place in the
// Adapters list.
template <class T>
class EveryAdapterTest : public AdapterTest {
 protected:
  using Backend = typename T::Backend;
  // WillOnce without Times means exactly one getter call, so an adapter that fetched its back end
  // again for a later operation would fail.
  std::shared_ptr<StrictMock<Backend>> queueOne(
      std::vector<std::string>* log = nullptr) {
    // The back end type is spelled out because it cannot be deduced from a lambda passed as a
    // std::function.
    return queueStrict<Backend>(
        [](MockMediator& m, std::shared_ptr<Backend> b) {
          T::getter(m).WillOnce(Return(b));
        },
        log);
  }
};

using Adapters = ::testing::Types<Ipp, Pavlix, Wsd>;
// Each typed test below runs once per adapter: three tests over three types give nine runs.
TYPED_TEST_SUITE(EveryAdapterTest, Adapters);

// The body is compiled as a template over the fixture, so inherited members need the "this->".
TYPED_TEST(EveryAdapterTest, EachCallMakesAnObjectWithItsOwnMediator) {
  this->queueOne();
  this->queueOne();
  auto first = TypeParam::make(*this->session);
  auto second = TypeParam::make(*this->session);
  // Both objects are still alive here, so different addresses do prove two objects.
  EXPECT_NE(first, second);
  // The count starts before SetUp registers the session, so it also shows that registering creates
  // no mediator.
  EXPECT_EQ(this->mediatorsCreated(), 2);
  // The adapters write no trace output.
  first.reset();
  second.reset();
  // SetUp cleared the capture after registering the session, so what is checked here covers making
  // and releasing both adapters.
  EXPECT_TRUE(this->capture.take().empty());
}

TYPED_TEST(EveryAdapterTest, ReleasesTheBackEndBeforeTheMediator) {
  std::vector<std::string> log;
  this->queueOne(&log);
  auto adapter = TypeParam::make(*this->session);
  // Nothing is gone yet: the adapter holds on to its mediator as well, unlike SnmpSettings, which
  // drops it once the back end is stored.
  EXPECT_TRUE(log.empty());
  adapter.reset();
  // In WsdSettings this order comes from the members, which are destroyed in reverse of their
  // declaration; swapping mediator_ and backend_ there would reverse it.
  EXPECT_EQ(log, (std::vector<std::string>{"backend", "mediator"}));
}

// When the getter throws, the constructor's finished members are destroyed by the language. In
// WsdSettings that is mediator_, which is complete before backend_ is initialised.
TYPED_TEST(EveryAdapterTest, FailedConstructionReleasesTheMediator) {
  std::vector<std::string> log;
  // Holding this handle keeps the back end alive, so the log has the mediator alone when it is
  // compared. The handle is declared after the log and therefore goes first, while its callback
  // can still write there. The "template" keyword is needed because queueStrict is a dependent
  // name.
  auto unused = this->template queueStrict<typename TypeParam::Backend>(
      [](MockMediator& m, auto) {
        TypeParam::getter(m).WillOnce(Throw(std::runtime_error("no service")));
      },
      &log);
  EXPECT_THROW(TypeParam::make(*this->session), std::runtime_error);
  EXPECT_EQ(log, std::vector<std::string>{"mediator"});
}

TEST_F(AdapterTest, IppForwardsUnchanged) {
  auto backend = queueStrict<MockIppBackend>([](MockMediator& m, auto b) {
    EXPECT_CALL(m, getIppBackend()).WillOnce(Return(b));
  });
  EXPECT_CALL(*backend, ippForwardedCall("copies", -3)).WillOnce(Return(12));
  // Expectations are matched by arguments, not by order: this one stands second, yet its call
  // comes last.
  EXPECT_CALL(*backend, ippForwardedCall("", 0))
      .WillOnce(Throw(std::out_of_range("no name")));
  // Wider than 16 bits either way.
  EXPECT_CALL(*backend, ippForwardedCall("job-k-octets", 70000))
      .WillOnce(Return(-70001));
  auto ipp = session->getIppSettingsServer();
  EXPECT_EQ(ipp->ippForwardedCall("copies", -3), 12);
  // A 16-bit step on the way would turn 70000 into 4464 and -70001 into -4465.
  EXPECT_EQ(ipp->ippForwardedCall("job-k-octets", 70000), -70001);
  EXPECT_THROW(ipp->ippForwardedCall("", 0), std::out_of_range);
}

class PavlixTest : public AdapterTest {
 protected:
  // Each call queues one mediator that expects its getter once, so it must be followed by exactly
  // one getPavlixSettingsServer().
  std::shared_ptr<StrictMock<MockPavlixBackend>> queuePavlix() {
    return queueStrict<MockPavlixBackend>([](MockMediator& m, auto b) {
      EXPECT_CALL(m, getPavlixBackend()).WillOnce(Return(b));
    });
  }
};

TEST_F(PavlixTest, ForwardedCallPassesThrough) {
  auto backend = queuePavlix();
  // The argument needs more than 32 bits; cut to 32 it would arrive as 705032704.
  EXPECT_CALL(*backend, pavlixForwardedCall(INT64_C(5000000000)))
      .WillOnce(Return(-1));
  EXPECT_EQ(session->getPavlixSettingsServer()->pavlixForwardedCall(
                INT64_C(5000000000)),
            -1);
}

struct FormatCase {
  // Selects which of the two format getters the back end is expected to be asked for.
  bool first;
  std::string format;
  std::string argument;
  std::string expected;
};

// The text is built by plain replacement, not by printf. In "%%s" the placeholder is found at the
// second percent sign, so "x" gives "%x", and "%d" or "%n" stay as they are. The inserted argument
// is not searched again: "[%s]" with "100%s done" gives "[100%s done]".
TEST_F(PavlixTest, FormattedTextReplacesTheFirstPlaceholderOnly) {
  const std::vector<FormatCase> cases{
      {true, "%s ready", "Tray 1", "Tray 1 ready"},
      {false, "state: %s.", "idle", "state: idle."},
      {true, "state: %s", "idle", "state: idle"},
      {false, "%s and %s", "one", "one and %s"},
      {true, "[%s]", "100%s done", "[100%s done]"},
      {false, "gone: %s!", "", "gone: !"},
      {true, "%%s", "x", "%x"},
      {false, "%d%% of %s, %n", "A4", "%d%% of A4, %n"},
      // Without a placeholder the format comes back as it is.
      {true, "no placeholder %d", "x", "no placeholder %d"},
      {false, "%", "x", "%"},
      {true, "", "x", ""},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.format);
    // Queued outside the sequence below, so the mediator's getter is not part of the order being
    // checked.
    auto backend = queuePavlix();
    {
      // Expectations made while this object lives must be met in the order written: flag, format,
      // argument. The order still holds after the block has ended.
      InSequence order;
      EXPECT_CALL(*backend, isFirstFlagSet()).WillOnce(Return(c.first));
      // The other format getter has no expectation, so asking for both formats fails on the strict
      // mock.
      if (c.first) {
        EXPECT_CALL(*backend, getFormatIfFirstFlagSet())
            .WillOnce(Return(c.format));
      } else {
        EXPECT_CALL(*backend, getFormatIfFirstFlagClear())
            .WillOnce(Return(c.format));
      }
      // Expected in every case, so the argument is fetched even when the format has no
      // placeholder.
      EXPECT_CALL(*backend, getFormatArgument()).WillOnce(Return(c.argument));
    }
    EXPECT_EQ(session->getPavlixSettingsServer()->getFormattedText(),
              c.expected);
  }
}

TEST_F(PavlixTest, FormattedTextAsksAfreshEachTime) {
  auto backend = queuePavlix();
  // Two actions mean exactly two calls, the flag changing from clear to set between them.
  EXPECT_CALL(*backend, isFirstFlagSet())
      .WillOnce(Return(false))
      .WillOnce(Return(true));
  EXPECT_CALL(*backend, getFormatIfFirstFlagClear())
      .WillOnce(Return("clear %s"));
  EXPECT_CALL(*backend, getFormatIfFirstFlagSet()).WillOnce(Return("set %s"));
  EXPECT_CALL(*backend, getFormatArgument())
      .WillOnce(Return("a"))
      .WillOnce(Return("b"));
  // One object serves both calls. Had it kept the flag, format or argument from the first, the
  // second text could not be "set b".
  auto pavlix = session->getPavlixSettingsServer();
  EXPECT_EQ(pavlix->getFormattedText(), "clear a");
  EXPECT_EQ(pavlix->getFormattedText(), "set b");
}

TEST_F(PavlixTest, BothFlagsAskTheSecondOnlyWhenTheFirstIsSet) {
  struct FlagCase {
    bool first;
    bool second;
  };
  // The case with the first flag clear and the second set shows that the second is not consulted:
  // it must give false without a call.
  for (const FlagCase c :
       {FlagCase{false, true}, FlagCase{true, false}, FlagCase{true, true}}) {
    SCOPED_TRACE(testing::Message() << c.first << c.second);
    auto backend = queuePavlix();
    EXPECT_CALL(*backend, isFirstFlagSet()).WillOnce(Return(c.first));
    // With the first flag clear no expectation is set, so asking for the second fails on the
    // strict mock.
    if (c.first)
      EXPECT_CALL(*backend, isSecondFlagSet()).WillOnce(Return(c.second));
    EXPECT_EQ(session->getPavlixSettingsServer()->areBothFlagsSet(),
              c.first && c.second);
  }
}

// Each WSD-Print operation reaches the like-named back-end operation once,
// wherever the back end declares it; numbers pass whole, however wide.
TEST_F(AdapterTest, WsdForwardsEachOperationToItsNamesake) {
  using Backend = StrictMock<MockWsdPrintBackend>;
  using Settings = varn::iface::sorvi::IWsdPrintSettingsServer;
  // Some of the cases capture this by reference, so it has to be declared before them.
  const std::vector<std::string> keys{"location", "model"};
  constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
  struct OperationCase {
    const char* name;
    // Sets the one expected call on the back end; `call` then makes it through the adapter and
    // checks the result.
    std::function<void(Backend&)> expect;
    std::function<void(Settings&)> call;
  };
  const std::vector<OperationCase> cases{
      {"1", [](Backend& b) { EXPECT_CALL(b, wsdForwardedCall1(false)); },
       [](Settings& s) { s.wsdForwardedCall1(false); }},
      {"2",
       [](Backend& b) {
         EXPECT_CALL(b, wsdForwardedCall2()).WillOnce(Return(true));
       },
       [](Settings& s) { EXPECT_TRUE(s.wsdForwardedCall2()); }},
      {"3",
       [](Backend& b) {
         EXPECT_CALL(b, wsdForwardedCall3("model")).WillOnce(Return("X1"));
       },
       [](Settings& s) { EXPECT_EQ(s.wsdForwardedCall3("model"), "X1"); }},
      {"4",
       [](Backend& b) {
         // The result differs from the value passed in, so an adapter that returned its argument
         // would be noticed.
         EXPECT_CALL(b, wsdForwardedCall4("model", "X2"))
             .WillOnce(Return("X1"));
       },
       [](Settings& s) {
         EXPECT_EQ(s.wsdForwardedCall4("model", "X2"), "X1");
       }},
      {"5",
       [&](Backend& b) {
         EXPECT_CALL(b, wsdForwardedCall5()).WillOnce(Return(keys));
       },
       [&](Settings& s) { EXPECT_EQ(s.wsdForwardedCall5(), keys); }},
      {"6",
       [](Backend& b) {
         // A negative index goes through unchecked; judging it is left to the back end.
         EXPECT_CALL(b, wsdForwardedCall6(-1)).WillOnce(Return(""));
       },
       [](Settings& s) { EXPECT_EQ(s.wsdForwardedCall6(-1), ""); }},
      {"6, wide",
       [](Backend& b) {
         EXPECT_CALL(b, wsdForwardedCall6(70000)).WillOnce(Return("far"));
       },
       [](Settings& s) { EXPECT_EQ(s.wsdForwardedCall6(70000), "far"); }},
      {"7",
       [&](Backend& b) {
         EXPECT_CALL(b, wsdForwardedCall7("lo", std::size_t{2}))
             .WillOnce(Return(keys));
       },
       [&](Settings& s) { EXPECT_EQ(s.wsdForwardedCall7("lo", 2), keys); }},
      {"7, wide",
       [&](Backend& b) {
         // An empty prefix and the largest size_t reach the back end as they are, with no special
         // meaning given to them in between.
         EXPECT_CALL(b, wsdForwardedCall7("", kNoLimit)).WillOnce(Return(keys));
       },
       [&](Settings& s) {
         EXPECT_EQ(s.wsdForwardedCall7("", kNoLimit), keys);
       }},
      {"7, above 16 bits",
       [&](Backend& b) {
         // The largest size_t would survive a signed 16-bit step, being cut to -1 and widened back
         // to all ones. 70000 would come back as 4464, so this case catches what the previous one
         // cannot.
         EXPECT_CALL(b, wsdForwardedCall7("m", std::size_t{70000}))
             .WillOnce(Return(keys));
       },
       [&](Settings& s) { EXPECT_EQ(s.wsdForwardedCall7("m", 70000), keys); }},
      {"8",
       [](Backend& b) {
         EXPECT_CALL(b, wsdForwardedCall8(300)).WillOnce(Return(60));
       },
       [](Settings& s) { EXPECT_EQ(s.wsdForwardedCall8(300), 60); }},
      {"8, wide",
       [](Backend& b) {
         // Cut to 16 bits, 86400 would become 20864 and the result 70000 would become 4464.
         EXPECT_CALL(b, wsdForwardedCall8(86400)).WillOnce(Return(70000));
       },
       [](Settings& s) { EXPECT_EQ(s.wsdForwardedCall8(86400), 70000); }},
  };
  for (const OperationCase& c : cases) {
    SCOPED_TRACE(std::string("wsdForwardedCall") + c.name);
    // Every case gets its own mediator, back end and adapter, so expectations do not carry over
    // from one operation to the next.
    auto backend =
        queueStrict<MockWsdPrintBackend>([](MockMediator& m, auto b) {
          EXPECT_CALL(m, getWsdPrintBackend()).WillOnce(Return(b));
        });
    // The expectation has to be in place before the adapter makes the call, or the strict mock
    // would reject it.
    c.expect(*backend);
    auto wsd = session->getWsdPrintSettingsServer();
    c.call(*wsd);
    // The back end saw this one call and nothing else.
    ::testing::Mock::VerifyAndClearExpectations(backend.get());
  }
}

TEST_F(AdapterTest, WsdFailurePassesThrough) {
  auto backend = queueStrict<MockWsdPrintBackend>([](MockMediator& m, auto b) {
    EXPECT_CALL(m, getWsdPrintBackend()).WillOnce(Return(b));
  });
  // A specific exception type shows that the adapter neither swallows the failure nor turns it
  // into another one.
  EXPECT_CALL(*backend, wsdForwardedCall6(7))
      .WillOnce(Throw(std::length_error("too far")));
  EXPECT_THROW(session->getWsdPrintSettingsServer()->wsdForwardedCall6(7),
               std::length_error);
}

}  // namespace
}  // namespace sorv_test
