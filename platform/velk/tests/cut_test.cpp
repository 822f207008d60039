// A file changed under a process that has read it: rewritten in place and
// grown, changed between a lockless reader's open and its read, a torn
// change cut off by the next write, and a file cut short, which a process
// that read it finds out and a new process cannot.
#include <string>
#include <vector>

#include "store_fixture.h"
#include "store_seams.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using CutStoreTest = StoreTest;

#if !defined(_WIN32)
std::uint64_t inodeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return static_cast<std::uint64_t>(info.st_ino);
}
#endif

// The text of a store holding `entries` (key, value), as the store writes
// it, made in `path`.
std::string storeText(
    const std::string& path,
    const std::vector<std::pair<std::string, std::string>>& entries) {
  velk::useMemory();
  fs::remove(path);
  velk::useFile(path);
  for (const auto& [key, value] : entries) velk::write(key, value);
  velk::useMemory();
  return sorvtest::fileText(path);
}

// A store rewritten in place (the same inode) that grew: its last line as
// read before is no longer where it was, so the whole file is read again.
TEST_F(CutStoreTest, AStoreRewrittenInPlaceThatGrewIsReadWhole) {
  const std::string other = storeText(
      file("other.txt"), {{"A", "rewritten"}, {"B", std::string(200, 'b')}});
  storeText(file(), {{"A", "first"}, {"C", "c"}});
  velk::useFile(file());
  ASSERT_EQ(velk::read("A"), "first");
#if !defined(_WIN32)
  const std::uint64_t inode = inodeOf(file());
#endif
  ASSERT_GT(other.size(), contentsOf(file()).size());
  changeInPlace(file(), other);
#if !defined(_WIN32)
  ASSERT_EQ(inodeOf(file()), inode);
#endif
  EXPECT_TRUE(velk::refresh());
  EXPECT_EQ(velk::read("A"), "rewritten");
  EXPECT_EQ(velk::read("B"), std::string(200, 'b'));
  EXPECT_EQ(velk::read("C"), "");
}

// A writer of another process changes the file while a reader without the
// lock has it open: what the reader met is read again, not taken for
// damage.
TEST_F(CutStoreTest, AReadThatMetAWriterIsReadAgain) {
  const std::string good =
      storeText(file(), {{"A", "a"}, {"B", "b"}, {"C", "c"}});
  // Another process's view of the same store, one change further.
  std::string further = good;
  {
    velk::useFile(file());
    velk::write("D", "d");
    further = contentsOf(file());
    velk::useMemory();
    writeFile(file(), good);
  }
  velk::useFile(file());
  ASSERT_EQ(velk::read("D"), "");
  // Met in the middle: a line of the new change half written over the file
  // as this reader had it, then the writer done.
  std::string torn = further;
  torn.replace(good.size(), 3, "x\tx");
  int opened = 0;
  velk::testing::onReaderOpened([&] {
    ++opened;
    sorvtest::writeText(file(), opened == 1 ? torn : further);
  });
  changeInPlace(file(), further);
  bool changed = false;
  EXPECT_NO_THROW(changed = velk::refresh());
  velk::testing::onReaderOpened(nullptr);
  EXPECT_TRUE(changed);
  EXPECT_EQ(opened, 2) << "the reader never met the writer, or never retried";
  EXPECT_EQ(velk::read("D"), "d");
}

// A writer killed in the append of a long value leaves a torn change
// longer than the next one: the next write cuts it off before it appends,
// and then has nothing left to read.
TEST_F(CutStoreTest, TheNextWriteCutsOffATornChangeLongerThanItself) {
  storeText(file(), {{"A", "a"}});
  const std::string killed =
      velk::detail::formatLine('P', "B", std::string(100, 'x'));
  {
    std::ofstream out(file(), std::ios::binary | std::ios::app);
    out << killed;  // no line end, no checksum: torn
  }
  velk::useFile(file());
  EXPECT_EQ(velk::read("B"), "");
  velk::write("C", "c");
  // Cut off: nothing of the torn change is left.
  EXPECT_EQ(contentsOf(file()).find("xxxx"), std::string::npos)
      << contentsOf(file());
  // The writer knows the file it wrote: no change to read.
  EXPECT_FALSE(velk::fileChanged());
  EXPECT_FALSE(velk::refresh());
  // A new process reads it without damage.
  velk::useMemory();
  EXPECT_NO_THROW(velk::useFile(file()));
  EXPECT_EQ(velk::read("A"), "a");
  EXPECT_EQ(velk::read("C"), "c");
}

// A file cut short in place after this process read it: at the end of an
// earlier change, in the middle of one, and inside the snapshot. Each is
// refused, the values read are kept, and the file is never written over,
// also once it grew again.
TEST_F(CutStoreTest, AFileCutAfterItWasReadIsRefusedAndKeptAsItIs) {
  const std::string whole = storeText(
      file("whole.txt"), {{"A", "a0"}, {"A", "a1"}, {"B", "b1"}, {"A", "a2"}});
  const auto endOfChange = [&](int n) {
    std::size_t at = whole.find("# end of store");
    for (int i = 0; i < n; ++i) at = whole.find("# change, checksum ", at + 1);
    return whole.find('\n', at) + 1;
  };
  const struct {
    const char* label;
    std::size_t length;
  } cases[] = {
      {"at the end of the snapshot", endOfChange(0)},
      {"at the end of a change", endOfChange(2)},
      {"inside a change", endOfChange(2) + 3},
      {"inside the snapshot", whole.find("P\tA") + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    velk::useMemory();
    writeFile(file(), whole);
    velk::useFile(file());
    ASSERT_EQ(velk::read("A"), "a2");
    const std::string cut = whole.substr(0, c.length);
    changeInPlace(file(), cut);
    try {
      velk::refresh();
      ADD_FAILURE() << "the cut was taken";
    } catch (const std::runtime_error& error) {
      const std::string what = error.what();
      EXPECT_NE(what.find(file()), std::string::npos) << what;
      EXPECT_NE(what.find("left as it is"), std::string::npos) << what;
    }
    EXPECT_EQ(velk::read("A"), "a2");
    EXPECT_EQ(velk::read("B"), "b1");
    EXPECT_THROW(velk::write("C", "c"), std::runtime_error);
    EXPECT_EQ(contentsOf(file()), cut);
    // Grown again by someone else (here: to what it held): still refused.
    changeInPlace(file(),
                  whole + velk::detail::renderChange(
                              velk::detail::parseStore(file(), whole, nullptr),
                              'P', "A", "a3"));
    EXPECT_THROW(velk::refresh(), std::runtime_error);
    EXPECT_EQ(velk::read("A"), "a2");
  }
}

// What no reader can tell: a file cut at the end of one of its changes,
// read by a process that never read it before, is the store as it was
// before the changes cut away (store_format.h). A shorter file at the same
// inode that is not this one cut (another store, as a replacement given a
// freed inode would be) is read as it is.
TEST_F(CutStoreTest, ACutAtAChangesEndCannotBeToldByANewProcess) {
  const std::string whole =
      storeText(file("whole.txt"), {{"A", "a0"}, {"A", "a1"}, {"A", "a2"}});
  std::size_t at = whole.find("# change, checksum ");
  at = whole.find('\n', at) + 1;  // after the first change
  writeFile(file(), whole.substr(0, at));
  velk::useMemory();
  EXPECT_NO_THROW(velk::useFile(file()));
  EXPECT_EQ(velk::read("A"), "a1");

  const std::string another = storeText(file("another.txt"), {{"Z", "z"}});
  velk::useMemory();
  writeFile(file(), whole);
  velk::useFile(file());
  ASSERT_LT(another.size(), whole.size());
  changeInPlace(file(), another);
  EXPECT_NO_THROW(velk::refresh());
  EXPECT_EQ(velk::read("Z"), "z");
  EXPECT_EQ(velk::read("A"), "");
}

}  // namespace
