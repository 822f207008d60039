// The journal: changes of other writers read without reading the file
// again, a change cut short by a killed writer ignored and cut off, reads
// that never wait for the writers' lock, an unchanged file never read,
// removal by an empty value, and a replacement that could not be made
// durable.
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "store_seams.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using JournalTest = StoreTest;

// Appends a change of another writer to the file at `path`, as that
// writer would: the file's text parsed, the change rendered after it.
void appendChangeOfAnother(const std::string& path, char kind,
                           const std::string& key, const std::string& value) {
  const std::string text = sorvtest::fileText(path);
  const velk::detail::Parsed parsed =
      velk::detail::parseStore(path, text, nullptr);
  std::ofstream(path, std::ios::binary | std::ios::app)
      << velk::detail::renderChange(parsed, kind, key, value);
}

TEST_F(JournalTest, ChangesOfOtherWritersAreReadByRefresh) {
  velk::useFile(file());
  velk::write("A", "mine");
  EXPECT_FALSE(velk::fileChanged());
  EXPECT_FALSE(velk::refresh());
  appendChangeOfAnother(file(), 'P', "B", "theirs");
  appendChangeOfAnother(file(), 'S', "A", "secret");
  EXPECT_TRUE(velk::fileChanged());
  EXPECT_EQ(velk::read("B"), "");  // not before a refresh
  EXPECT_TRUE(velk::refresh());
  EXPECT_FALSE(velk::fileChanged());
  EXPECT_EQ(velk::read("A"), "mine");
  EXPECT_EQ(velk::read("B"), "theirs");
  EXPECT_EQ(velk::readSecret("A"), "secret");
  // The next write of this process keeps them.
  velk::write("C", "more");
  velk::useMemory();
  velk::useFile(file());
  EXPECT_EQ(velk::read("B"), "theirs");
  EXPECT_EQ(velk::read("C"), "more");
}

// The time of a file's last change, to put back exactly as it was (the
// run-time's own file times are whole seconds on Windows).
class KeptTime {
 public:
  explicit KeptTime(const std::string& path) : path_(path) {
#if defined(_WIN32)
    const HANDLE handle = open();
    GetFileTime(handle, nullptr, nullptr, &time_);
    CloseHandle(handle);
#else
    time_ = fs::last_write_time(path);
#endif
  }
  void putBack(std::chrono::seconds later = std::chrono::seconds(0)) const {
#if defined(_WIN32)
    ULARGE_INTEGER at;
    at.LowPart = time_.dwLowDateTime;
    at.HighPart = time_.dwHighDateTime;
    at.QuadPart += static_cast<ULONGLONG>(later.count()) * 10000000ull;
    FILETIME time;
    time.dwLowDateTime = at.LowPart;
    time.dwHighDateTime = at.HighPart;
    const HANDLE handle = open();
    SetFileTime(handle, nullptr, nullptr, &time);
    CloseHandle(handle);
#else
    fs::last_write_time(path_, time_ + later);
#endif
  }

 private:
#if defined(_WIN32)
  HANDLE open() const {
    return CreateFileW(fs::path(path_).wstring().c_str(),
                       FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  FILETIME time_{};
#else
  fs::file_time_type time_;
#endif
  std::string path_;
};

TEST_F(JournalTest, AnUnchangedFileIsNotReadAgain) {
  velk::useFile(file());
  velk::write("K", "first");
  // The same bytes count changed in place, the file's time put back: a
  // refresh that read the file would find "other".
  const std::string text = contentsOf(file());
  const KeptTime time(file());
  std::string same = text;
  same.replace(same.find("first"), 5, "other");
  writeFile(file(), same);
  time.putBack();
  EXPECT_FALSE(velk::fileChanged());
  EXPECT_FALSE(velk::refresh());
  velk::disconnect();
  EXPECT_EQ(velk::read("K"), "first");
  // Its time moved on: it is read whole again, and found damaged.
  time.putBack(std::chrono::seconds(2));
  EXPECT_TRUE(velk::fileChanged());
  EXPECT_THROW(velk::refresh(), std::runtime_error);
  EXPECT_EQ(velk::read("K"), "first");
}

// Every point at which a writer can be killed in its append: the change cut
// after each of its bytes. Readers ignore the torn change; the next write
// cuts it off and appends its own.
TEST_F(JournalTest, AChangeCutShortIsIgnoredAndCutOffByTheNextWrite) {
  velk::useFile(file());
  velk::write("A", "alpha");
  velk::write("B", "beta");
  velk::useMemory();
  const std::string good = contentsOf(file());
  const velk::detail::Parsed parsed =
      velk::detail::parseStore(file(), good, nullptr);
  const std::string change =
      velk::detail::renderChange(parsed, 'P', "A", "torn");
  std::vector<std::string> tails;
  for (std::size_t cut = 1; cut < change.size(); ++cut) {
    tails.push_back(change.substr(0, cut));
  }
  tails.push_back(std::string(40, '\0'));  // a grown file's zeros
  for (const std::string& tail : tails) {
    SCOPED_TRACE(::testing::PrintToString(tail));
    writeFile(file(), good + tail);
    velk::useMemory();
    velk::useFile(file());
    EXPECT_EQ(velk::read("A"), "alpha");
    EXPECT_TRUE(velk::fileChanged());  // torn: always looked at again
    velk::write("C", "gamma");
    const std::string now = contentsOf(file());
    ASSERT_EQ(now.compare(0, good.size(), good), 0);
    EXPECT_EQ(now.substr(good.size()).rfind("P\tC\tgamma\n# change, ", 0), 0u)
        << now;
    velk::useMemory();
    velk::useFile(file());
    EXPECT_EQ(velk::read("A"), "alpha");
    EXPECT_EQ(velk::read("C"), "gamma");
  }
}

TEST_F(JournalTest, AnEmptyValueRemovesTheKey) {
  velk::useFile(file());
  velk::write("K", "plain");
  velk::writeSecret("K", "secret");
  velk::write("L", "stays");
  velk::write("K", "");
  EXPECT_EQ(velk::read("K"), "");
  EXPECT_EQ(velk::readSecret("K"), "secret");
  velk::writeSecret("K", "");
  EXPECT_EQ(velk::readSecret("K"), "");
  // Another reader of the file, and the snapshot that replaces the
  // journal, hold no entry for it.
  velk::useMemory();
  velk::useFile(file());
  EXPECT_EQ(velk::read("K"), "");
  EXPECT_EQ(velk::readSecret("K"), "");
  EXPECT_EQ(velk::read("L"), "stays");
  for (int i = 0; i < 2000; ++i) velk::write("M", std::to_string(i));
  velk::useMemory();
  const std::string text = contentsOf(file());
  EXPECT_EQ(text.find("\tK\t"), std::string::npos) << text.substr(0, 200);
  velk::useFile(file());
  EXPECT_EQ(velk::read("L"), "stays");
  EXPECT_EQ(velk::read("M"), "1999");
  // In memory too.
  velk::useMemory();
  velk::write("K", "v");
  velk::write("K", "");
  EXPECT_EQ(velk::read("K"), "");
}

// A replaced or removed stored key is gone from the file as soon as the
// write returns; only the newest key of each name is on the disk.
TEST_F(JournalTest, AReplacedOrRemovedSecretLeavesTheFileAtOnce) {
  velk::useFile(file());
  velk::write("P", "plain");
  velk::writeSecret("K", "0123456789abcdef0123456789abcdef");
  velk::write("Q", "appended");
  EXPECT_NE(contentsOf(file()).find("0123456789abcdef"), std::string::npos);
  velk::writeSecret("K", "fedcba9876543210fedcba9876543210");
  std::string text = contentsOf(file());
  EXPECT_EQ(text.find("0123456789abcdef"), std::string::npos) << text;
  EXPECT_NE(text.find("fedcba9876543210"), std::string::npos) << text;
  velk::writeSecret("K", "");
  text = contentsOf(file());
  EXPECT_EQ(text.find("fedcba9876543210"), std::string::npos) << text;
  velk::useMemory();
  velk::useFile(file());
  EXPECT_EQ(velk::readSecret("K"), "");
  EXPECT_EQ(velk::read("P"), "plain");
  EXPECT_EQ(velk::read("Q"), "appended");
}

// A writer killed while it wrote a snapshot leaves its temporary file; the
// next write clears it away even when it only appends, as soon as the
// folder has changed.
TEST_F(JournalTest, AnAppendingWriteClearsWhatAKilledReplacementLeft) {
  velk::useFile(file());
  velk::write("K", "v");
  for (int round = 0; round < 2; ++round) {
    const std::string stale =
        file() + (round == 0 ? ".tmp-Ab12Cd" : ".tmp-Zz98Yy");
    writeFile(stale, "a snapshot cut short\n");
    const std::string before = contentsOf(file());
    velk::write("K", "w" + std::to_string(round));
    EXPECT_FALSE(fs::exists(stale)) << round;
    // Appended, not replaced.
    EXPECT_EQ(contentsOf(file()).compare(0, before.size(), before), 0);
  }
}

#if !defined(_WIN32)
// Another process holding the writers' lock, as `flock FILE.lock sleep`
// does: reads go on, from the file as it is.
TEST_F(JournalTest, ReadsNeverWaitForTheWritersLock) {
  velk::useFile(file());
  velk::write("K", "before");
  appendChangeOfAnother(file(), 'P', "K", "theirs");
  const int lock = ::open((file() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  auto reads = std::async(std::launch::async, [this] {
    std::vector<std::string> seen;
    velk::refresh();
    seen.push_back(velk::read("K"));
    velk::disconnect();
    seen.push_back(velk::read("K"));
    velk::useMemory();
    velk::useFile(file());
    seen.push_back(velk::read("K"));
    return seen;
  });
  // Bounded: a read that waits for the lock is released after this.
  const bool done =
      reads.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  ::close(lock);
  EXPECT_TRUE(done) << "a read waited for the writers' lock";
  EXPECT_EQ(reads.get(),
            (std::vector<std::string>{"theirs", "theirs", "theirs"}));
}

TEST_F(JournalTest, AReplacementThatIsNotDurableSaysTheValueIsStored) {
  velk::useFile(file());
  velk::testing::failFolderSyncs(1);
  try {
    velk::write("K", "v");  // the first write makes the file: a rename
    ADD_FAILURE() << "no error";
  } catch (const velk::NotDurable& error) {
    const std::string what = error.what();
    EXPECT_NE(what.find("the value is stored in " + file()), std::string::npos)
        << what;
    EXPECT_NE(what.find("may not be durable"), std::string::npos) << what;
    EXPECT_NE(what.find("Input/output error"), std::string::npos) << what;
  }
  velk::testing::failFolderSyncs(0);
  EXPECT_EQ(velk::read("K"), "v");
  velk::write("L", "w");
  velk::useMemory();
  velk::useFile(file());
  EXPECT_EQ(velk::read("K"), "v");
  EXPECT_EQ(velk::read("L"), "w");
}
#endif

}  // namespace
