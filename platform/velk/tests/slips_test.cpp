// The store's edges, each where a slip of one character would go unseen
// otherwise: the checksum's known answers, the headers taken and refused,
// the names the stale-temporary cleanup removes, the lock file's type, and
// the 4 MiB limits on writing and reading, at the limit and one byte past.
#include <string>
#include <vector>

#include "store_fixture.h"

#if !defined(_WIN32)
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using StoreEdgeTest = StoreTest;

TEST(StoreChecksumTest, KnownAnswers) {
  const struct {
    std::string text;
    std::uint32_t crc;
  } cases[] = {
      {"", 0x00000000u},
      {"a", 0xe8b7be43u},
      {"123456789", 0xcbf43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414fa339u},
      {std::string(32, '\0'), 0x190a55adu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velk::detail::crc32(c.text), c.crc) << c.text;
  }
  // Continued over a text in two parts: the same as over the whole.
  EXPECT_EQ(velk::detail::crc32("6789", velk::detail::crc32("12345")),
            0xcbf43926u);
}

TEST_F(StoreEdgeTest, OnlyTheKnownHeadersAreTakenExactly) {
  const struct {
    const char* label;
    std::string text;
    bool taken;
  } cases[] = {
      {"the first format", "# velk store\nP\tK\tv\n", true},
      {"the first format with CR LF", "# velk store\r\nP\tK\tv\r\n", true},
      {"the second format", secondFormat("P\tK\tv\n", 1), true},
      {"the first header without its line end", "# velk store", false},
      {"the first header with CR alone", "# velk store\rP\tK\tv\n", false},
      {"the first header with CR CR LF", "# velk store\r\r\nP\tK\tv\n", false},
      {"the first header and one character more", "# velk storex\nP\tK\tv\n",
       false},
      {"the first header one character short", "# velk stor\nP\tK\tv\n", false},
      {"the third format", thirdFormat("P\tK\tv\n", 1, {}), true},
      {"a later format", "# velk store, format 5\nP\tK\tv\n", false},
  };
  for (const auto& c : cases) {
    writeFile(file(), c.text);
    velk::useMemory();
    if (c.taken) {
      EXPECT_NO_THROW(velk::useFile(file())) << c.label;
      EXPECT_EQ(velk::read("K"), "v") << c.label;
    } else {
      EXPECT_THROW(velk::useFile(file()), std::runtime_error) << c.label;
      EXPECT_EQ(contentsOf(file()), c.text) << c.label;
    }
  }
}

// The cleanup before a replacement removes what a killed writer left: a
// file (or link) of exactly the temporary name's form; nothing else.
TEST_F(StoreEdgeTest, TheCleanupRemovesOnlyStaleTemporariesOfTheExactForm) {
  const struct {
    const char* label;
    std::string name;
    bool folder;
    bool removed;
  } cases[] = {
      {"a stale temporary", "store.txt.tmp-Ab12Cd", false, true},
      {"a tail one longer", "store.txt.tmp-Ab12Cd7", false, false},
      {"a tail one shorter", "store.txt.tmp-Ab12C", false, false},
      {"another store's", "other.txt.tmp-Ab12Cd", false, false},
      {"an empty folder of the form", "store.txt.tmp-Zz98Yy", true, false},
  };
  for (const auto& c : cases) {
    const std::string path = file(c.name);
    if (c.folder) {
      fs::create_directory(path);
    } else {
      writeFile(path, "left behind\n");
    }
  }
  velk::useFile(file());
  velk::write("K", "v");  // no file yet: a replacement
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(fs::symlink_status(file(c.name))), !c.removed)
        << c.label;
  }
}

#if !defined(_WIN32)
// A FIFO at the lock file's name is refused before it is opened: opening a
// FIFO can wait for ever, and a FIFO is no lock. inotify sees every open.
TEST_F(StoreEdgeTest, AFifoAtTheLockFileIsNeverOpened) {
  const std::string lock = file() + ".lock";
  ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, lock.c_str(), IN_OPEN), 0);
  velk::useFile(file());
  try {
    velk::write("K", "v");
    ADD_FAILURE() << "the FIFO was taken as the lock";
  } catch (const std::runtime_error& error) {
    const std::string what = error.what();
    EXPECT_NE(what.find(lock + " is a FIFO"), std::string::npos) << what;
    EXPECT_NE(what.find("left as it is"), std::string::npos) << what;
  }
  char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "the FIFO was opened";
  ::close(watch);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(velk::read("K"), "");
}
#endif

// A store file of exactly the limit is written and read; one byte more is
// neither.
TEST_F(StoreEdgeTest, TheSizeLimitHoldsAtItsByte) {
  constexpr std::size_t kLimit = 4u << 20;
  // A snapshot of one entry "P\tK\t<value>\n", its header and end line.
  const std::size_t around =
      std::string("# velk store, format 4\n").size() +
      std::string("P\tK\t\n").size() +
      std::string("# end of store, entries 1, checksum 01234567\n").size();
  const std::string atLimit(kLimit - around, 'v');
  for (const bool over : {false, true}) {
    SCOPED_TRACE(over ? "one byte over" : "at the limit");
    velk::useMemory();
    fs::remove(file());
    velk::useFile(file());
    const std::string value = over ? atLimit + "v" : atLimit;
    if (over) {
      EXPECT_THROW(velk::write("K", value), std::runtime_error);
      EXPECT_FALSE(fs::exists(file()));
      EXPECT_EQ(velk::read("K"), "");
    } else {
      velk::write("K", value);
      EXPECT_EQ(fs::file_size(file()), kLimit);
      velk::useMemory();
      velk::useFile(file());
      EXPECT_EQ(velk::read("K"), value);
      // A change more cannot be appended, and the snapshot with it is over.
      EXPECT_THROW(velk::write("K", value + "v"), std::runtime_error);
      EXPECT_EQ(fs::file_size(file()), kLimit);
    }
  }
  // Reading: a file of the first format at the limit, and one byte over.
  for (const std::size_t size : {kLimit, kLimit + 1}) {
    const std::string head = "# velk store\nP\tK\tv\n# ";
    const std::string text =
        head + std::string(size - head.size() - 1, 'c') + "\n";
    ASSERT_EQ(text.size(), size);
    writeFile(file(), text);
    velk::useMemory();
    if (size == kLimit) {
      EXPECT_NO_THROW(velk::useFile(file()));
      EXPECT_EQ(velk::read("K"), "v");
    } else {
      EXPECT_THROW(velk::useFile(file()), std::runtime_error);
    }
  }
}

}  // namespace
