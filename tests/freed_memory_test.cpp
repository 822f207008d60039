// What freed memory keeps. This program replaces the global operator new
// and operator delete (every form), so that it sees each block that the
// system and the platform libraries free: while a test watches, each freed
// block is searched for a sentinel password, its base64 form and its hashed
// key before it goes, and every freed block is then overwritten, so that a
// read of freed memory finds garbage instead of the old values. Stack
// buffers, which no freed block shows, are searched where the calls left
// them.
//
// Built off Windows only: there each DLL frees through the C++ run-time
// DLL, which a replacement in the executable does not reach.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "aai/IAaiClientSession.h"
#include "activeobject/live_objects.h"
#include "fault/fault.h"
#include "password/password.h"
#include "server_support.h"
#include "sorvi/SettingItem.h"
#include "support/base64.h"
#include "support/client_scenario.h"
#include "support/hashed_key.h"
#include "support/setting_item.h"
#include "velk/velk.h"

namespace {

// --- The replaced allocation functions ------------------------------------

constexpr unsigned char kFreedByte = 0xA5;
constexpr std::size_t kMaxNeedles = 4;
constexpr std::size_t kMaxNeedleSize = 64;

// What freed blocks are searched for while a test watches. Set only while
// nothing watches; read inside operator delete, which must not allocate.
struct Needles {
  unsigned char bytes[kMaxNeedles][kMaxNeedleSize];
  std::size_t sizes[kMaxNeedles];
  std::size_t count;
};
Needles needles{};
std::atomic<bool> watching{false};
std::atomic<long> blocksFreed{0};
std::atomic<long> blocksHolding{0};

void* allocate(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void release(void* block) noexcept {
  if (block == nullptr) return;
  const std::size_t size = malloc_usable_size(block);
  if (watching.load(std::memory_order_acquire)) {
    blocksFreed.fetch_add(1, std::memory_order_relaxed);
    for (std::size_t n = 0; n < needles.count; ++n) {
      if (memmem(block, size, needles.bytes[n], needles.sizes[n]) != nullptr) {
        blocksHolding.fetch_add(1, std::memory_order_relaxed);
        break;
      }
    }
  }
  std::memset(block, kFreedByte, size);
  // Keeps the compiler from dropping the stores to a block about to go.
  __asm__ __volatile__("" : : "r"(block) : "memory");
  std::free(block);
}

}  // namespace

#define REPLACED __attribute__((visibility("default")))
REPLACED void* operator new(std::size_t size) { return allocate(size); }
REPLACED void* operator new[](std::size_t size) { return allocate(size); }
REPLACED void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
REPLACED void* operator new[](std::size_t size,
                              const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
REPLACED void operator delete(void* block) noexcept { release(block); }
REPLACED void operator delete[](void* block) noexcept { release(block); }
REPLACED void operator delete(void* block, std::size_t) noexcept {
  release(block);
}
REPLACED void operator delete[](void* block, std::size_t) noexcept {
  release(block);
}
REPLACED void operator delete(void* block, const std::nothrow_t&) noexcept {
  release(block);
}
REPLACED void operator delete[](void* block, const std::nothrow_t&) noexcept {
  release(block);
}
#undef REPLACED

namespace {

using varn::iface::sorvi::SettingItem;

// Long enough for the heap, never in the small-string buffer.
const std::string kSentinel = "Freed-Sentinel-Pa55word-7qXz-Long-Enough";
const std::string kSentinelBase64 = sorvtest::base64Encode(kSentinel);
// Its hashed key, the 32 hex digits that alone may reach the store.
const std::string kSentinelKey = sorvtest::hashedKey(kSentinel);

// The sentinel's base64 form with its last group spoilt: every group before
// it decodes first.
std::string spoiltBase64() {
  std::string text = kSentinelBase64;
  text.replace(text.size() - 4, 4, "*AAA");
  return text;
}

// Overwrites a text of the test's own before it goes.
void wipeOwn(std::string& text) {
  volatile char* bytes = &text[0];
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
}

// Searches every block freed meanwhile for the first 16 bytes of the
// sentinel, of its base64 form (a decoder refusing late has decoded most of
// the password) and of its hashed key.
class Watch {
 public:
  Watch() {
    needles.count = 0;
    add(kSentinel.substr(0, 16));
    add(kSentinelBase64.substr(0, 16));
    add(kSentinelKey.substr(0, 16));
    blocksFreed = 0;
    blocksHolding = 0;
    watching.store(true, std::memory_order_release);
  }
  ~Watch() { stop(); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  void stop() { watching.store(false, std::memory_order_release); }
  long freed() const { return blocksFreed.load(); }
  long holding() const { return blocksHolding.load(); }

 private:
  static void add(const std::string& needle) {
    std::memcpy(needles.bytes[needles.count], needle.data(), needle.size());
    needles.sizes[needles.count] = needle.size();
    ++needles.count;
  }
};

using sorvtest::settingItem;

class FreedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velk::useMemory();
    sorv_test::dropInstance();
    server_ = sorv_test::SorvServer::getInstance();
    settings_ = server_->getSettingsServer("freed-memory");
  }
  void TearDown() override {
    varn::fault::stop();
    settings_.reset();
    server_.reset();
    sorv_test::dropInstance();
    velk::useMemory();
  }

  std::shared_ptr<varn::iface::sorvi::ISorv> server_;
  std::shared_ptr<varn::iface::sorvi::ISettings> settings_;
};

// The search reaches what a platform library frees: the store lets a plain
// value holding the sentinel go when it is emptied.
TEST_F(FreedMemoryTest, TheSearchSeesWhatTheLibrariesFree) {
  velk::write("ATTR_SNMP_SYS_CONTACT", kSentinel);
  Watch watch;
  velk::useMemory();
  watch.stop();
  EXPECT_GT(watch.holding(), 0) << "the replaced operator delete is not used";
}

TEST_F(FreedMemoryTest, NoFreedBlockHoldsAPasswordItsBase64FormOrItsKey) {
  const std::vector<SettingItem> stored{
      settingItem("ATTR_SNMP_ADMIN_PASSWORD", kSentinelBase64)};
  const std::string spoilt = spoiltBase64();
  const std::vector<SettingItem> refused{
      settingItem("ATTR_SNMP_CUSTOMER_PASSWORD", spoilt)};
  struct PathCase {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<PathCase> cases{
      {"the settings server stores a password",
       [&] { settings_->setSetting(stored); }},
      {"the settings server refuses a value that is not base64",
       [&] {
         EXPECT_THROW(settings_->setSetting(refused), std::invalid_argument);
       }},
      {"the settings server fails at each point on the way",
       [&] {
         // Bounded: the path passes fewer points than this.
         for (long failAt = 1; failAt <= 32; ++failAt) {
           varn::fault::start(failAt);
           try {
             settings_->setSetting(stored);
           } catch (const varn::fault::InjectedFault&) {
             varn::fault::stop();
             continue;
           }
           varn::fault::stop();
           return;
         }
         ADD_FAILURE() << "the path never ran through";
       }},
      {"the password library derives a key",
       [&] {
         char key[33] = {};
         EXPECT_EQ(Password_to_HmacMd5Str(kSentinel.c_str(), key, sizeof key),
                   0);
       }},
      {"the decoder decodes a password",
       [&] {
         std::string password =
             varn::aai::IAaiClientSession::Instance()->decodeValue(
                 kSentinelBase64);
         EXPECT_EQ(password, kSentinel);
         wipeOwn(password);
       }},
      {"the decoder refuses a text in its last group",
       [&] {
         EXPECT_THROW(
             varn::aai::IAaiClientSession::Instance()->decodeValue(spoilt),
             std::invalid_argument);
       }},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    Watch watch;
    c.run();
    watch.stop();
    EXPECT_GT(watch.freed(), 0) << "nothing was freed: nothing was searched";
    EXPECT_EQ(watch.holding(), 0)
        << watch.holding()
        << " freed blocks held the password, its base64 form or its key";
  }
}

// --- Stack buffers ---------------------------------------------------------

// How far below a caller's frame the calls' buffers are searched.
constexpr std::size_t kStackDepth = 32 * 1024;

// Zeroes the stack below the caller's frame.
[[gnu::noinline]] void scrubStack() {
  volatile unsigned char area[kStackDepth];
  for (std::size_t i = 0; i < kStackDepth; ++i) area[i] = 0;
  static_cast<void>(area[0]);
}

// Runs `work` a little below the caller's frame, so that the frame of the
// copy that follows it overwrites none of what `work` left.
[[gnu::noinline]] void runLower(const std::function<void()>& work) {
  volatile unsigned char padding[512];
  padding[0] = 0;
  work();
  padding[1] = padding[0];
}

// Copies what lies below this function's frame, where the frames of
// `work` were, calling nothing meanwhile.
[[gnu::noinline]] void copyBelow(std::vector<unsigned char>& out) {
  const auto top = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const std::uintptr_t bottom = top - 256 - out.size();
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = *reinterpret_cast<const volatile unsigned char*>(bottom + i);
  }
}

// What `work` left on the stack once it returned.
[[gnu::noinline]] std::vector<unsigned char> stackLeftBy(
    const std::function<void()>& work) {
  std::vector<unsigned char> left(kStackDepth - 512);
  scrubStack();
  runLower(work);
  copyBelow(left);
  return left;
}

bool holds(const std::vector<unsigned char>& area, const std::string& needle) {
  return memmem(area.data(), area.size(), needle.data(), needle.size()) !=
         nullptr;
}

// A buffer on the stack that nothing wipes, to show the search finds one.
[[gnu::noinline]] void leaveUnwiped(const std::string& text) {
  volatile char buffer[64];
  for (std::size_t i = 0; i < text.size() && i < sizeof buffer; ++i) {
    buffer[i] = text[i];
  }
}

// The raw digest of a key given as 32 hex digits.
std::string digestOf(const std::string& hex) {
  std::string digest;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    digest += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return digest;
}

TEST_F(FreedMemoryTest, NoStackBufferKeepsTheKeyOrItsDigest) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps frames apart from the stack";
#endif
  const std::string key = sorvtest::hashedKey(kSentinel);
  ASSERT_EQ(key.size(), 32u);
  const std::string digest = digestOf(key);
  ASSERT_TRUE(holds(stackLeftBy([&] { leaveUnwiped(key); }), key))
      << "the search does not see what a call leaves on the stack";

  const std::vector<SettingItem> stored{
      settingItem("ATTR_SNMP_ADMIN_PASSWORD", kSentinelBase64)};
  const auto left = stackLeftBy([&] { settings_->setSetting(stored); });
  EXPECT_EQ(velk::readSecret("ATTR_SNMP_ADMIN_PASSWORD"), key);
  EXPECT_FALSE(holds(left, key)) << "the settings server left the key";
  EXPECT_FALSE(holds(left, digest)) << "the settings server left the digest";

  std::vector<char> out(33);
  const auto derived = stackLeftBy([&] {
    EXPECT_EQ(Password_to_HmacMd5Str(kSentinel.c_str(), out.data(), out.size()),
              0);
  });
  EXPECT_EQ(std::string(out.data()), key);
  EXPECT_FALSE(holds(derived, digest))
      << "the password library left the digest";
}

// --- Freed settings servers --------------------------------------------------

// Drops the last handle to its settings server when it is called.
class DroppingListener
    : public varn::iface::sorvi::IInputChannelStatusListener {
 public:
  explicit DroppingListener(
      std::shared_ptr<std::shared_ptr<varn::iface::sorvi::ISnmpSettingsServer>>
          holder)
      : holder_(std::move(holder)) {}
  void notifyInputChannelStatus(int value) override {
    ++calls;
    last = value;
    holder_->reset();
  }
  int calls = 0;
  int last = 0;

 private:
  std::shared_ptr<std::shared_ptr<varn::iface::sorvi::ISnmpSettingsServer>>
      holder_;
};

// The listener drops the last handle to its settings server, which holds
// the last handle to the active object: both are freed, and overwritten,
// inside update(), which touches nothing of them afterwards.
TEST_F(FreedMemoryTest, UpdateTouchesNothingOfASettingsServerDroppedMeanwhile) {
  auto session = server_->registerClient("freed-memory");
  auto holder = std::make_shared<
      std::shared_ptr<varn::iface::sorvi::ISnmpSettingsServer>>(
      session->getSnmpSettingsServer());
  auto listener = std::make_shared<DroppingListener>(holder);
  (*holder)->getInputChannelStatusServer(listener);
  session->unregisterClient();
  sorv_test::asServer(server_).unregisterServer();
  const int live = varn::activeobject::liveActiveObjects();

  sorvtest::backends().snmp->notify(7);
  EXPECT_EQ(listener->calls, 1);
  EXPECT_EQ(listener->last, 7);
  EXPECT_EQ(*holder, nullptr);
  EXPECT_EQ(varn::activeobject::liveActiveObjects(), live - 1)
      << "the settings server did not hold the last active object";
  // Only the test holds the listener now.
  EXPECT_EQ(listener.use_count(), 1);
}

}  // namespace
