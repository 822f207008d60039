// Groups of writes: stored as one change of the file (one checksum line),
// seen by their own thread only until then, forgotten when not committed,
// ignored whole when torn, and leaving nothing when the write fails.
#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "store_fixture.h"

namespace {

namespace fs = std::filesystem;
using WriteGroupTest = StoreTest;

int linesOf(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

int checksumLinesOf(const std::string& text) {
  int count = 0;
  for (std::size_t at = text.find("# change, checksum ");
       at != std::string::npos; at = text.find("# change, checksum ", at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(WriteGroupTest, ACommittedGroupIsOneChangeWithOneChecksum) {
  velk::useFile(file());
  velk::write("A", "before");
  const std::string start = contentsOf(file());
  {
    velk::WriteGroup group;
    velk::write("A", "one");
    velk::write("B", "two");
    velk::writeSecret("S", "three");
    velk::write("A", "four");  // the later write of a key wins
    // The thread sees what it collected; the file and other threads not.
    EXPECT_EQ(velk::read("A"), "four");
    EXPECT_EQ(velk::readSecret("S"), "three");
    EXPECT_EQ(velk::readSecret("A"), "");
    EXPECT_EQ(contentsOf(file()), start);
    EXPECT_EQ(std::async(std::launch::async,
                         [] { return velk::read("A") + "," + velk::read("B"); })
                  .get(),
              "before,");
    group.commit();
  }
  const std::string text = contentsOf(file());
  ASSERT_EQ(text.compare(0, start.size(), start), 0) << text;
  const std::string change = text.substr(start.size());
  EXPECT_EQ(linesOf(change), 5) << change;
  EXPECT_EQ(checksumLinesOf(change), 1) << change;
  velk::useMemory();
  velk::useFile(file());
  EXPECT_EQ(velk::read("A"), "four");
  EXPECT_EQ(velk::read("B"), "two");
  EXPECT_EQ(velk::readSecret("S"), "three");
  // After the commit, writes are stored one by one again.
  velk::write("C", "alone");
  EXPECT_EQ(checksumLinesOf(contentsOf(file()).substr(text.size())), 1);
}

TEST_F(WriteGroupTest, AGroupNotCommittedLeavesNothing) {
  for (const bool inFile : {false, true}) {
    SCOPED_TRACE(inFile ? "file" : "memory");
    velk::useMemory();
    if (inFile) velk::useFile(file());
    velk::write("A", "kept");
    const auto text = [&] { return inFile ? contentsOf(file()) : ""; };
    const std::string start = text();
    {
      velk::WriteGroup group;
      velk::write("A", "lost");
      velk::write("B", "lost");
    }
    EXPECT_EQ(velk::read("A"), "kept");
    EXPECT_EQ(velk::read("B"), "");
    EXPECT_EQ(text(), start);
    // An empty group commits nothing.
    velk::WriteGroup empty;
    empty.commit();
    EXPECT_EQ(text(), start);
  }
}

TEST_F(WriteGroupTest, GroupsDoNotNestAndACommitEndsTheGroup) {
  velk::WriteGroup group;
  EXPECT_THROW(velk::WriteGroup inner, std::logic_error);
  velk::write("A", "a");
  group.commit();
  EXPECT_THROW(group.commit(), std::logic_error);
  EXPECT_EQ(velk::read("A"), "a");
  velk::WriteGroup next;  // the thread may open another
  next.commit();
}

// A writer killed in the middle of a group's change, cut after each of its
// bytes: readers see the store before the group, never a part of it; the
// next write cuts the torn group off.
TEST_F(WriteGroupTest, AGroupCutShortIsIgnoredWhole) {
  velk::useFile(file());
  velk::write("A", "a0");
  velk::write("B", "b0");
  const std::string start = contentsOf(file());
  {
    velk::WriteGroup group;
    velk::write("A", "a1");
    velk::write("B", "b1");
    velk::write("C", "c1");
    group.commit();
  }
  const std::string whole = contentsOf(file());
  velk::useMemory();
  for (std::size_t cut = start.size(); cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut - start.size());
    writeFile(file(), whole.substr(0, cut));
    velk::useMemory();
    velk::useFile(file());
    EXPECT_EQ(velk::read("A"), "a0");
    EXPECT_EQ(velk::read("B"), "b0");
    EXPECT_EQ(velk::read("C"), "");
  }
  velk::write("D", "d");
  const std::string after = contentsOf(file());
  EXPECT_EQ(after.compare(0, start.size(), start), 0);
  EXPECT_EQ(after.find("c1"), std::string::npos) << after;
  velk::useMemory();
  velk::useFile(file());
  EXPECT_EQ(velk::read("A"), "a0");
  EXPECT_EQ(velk::read("D"), "d");
}

// A group the file cannot take (past the store's size limit, as on a full
// disk) is refused whole: nothing of it in the file or in the store.
TEST_F(WriteGroupTest, AGroupTheFileCannotTakeLeavesNothing) {
  constexpr std::size_t kLimit = 4u << 20;
  velk::useFile(file());
  velk::write("A", "a0");
  velk::write("FILLER", std::string(kLimit - 400, 'x'));
  const std::string start = contentsOf(file());
  const std::size_t room = kLimit - start.size();
  ASSERT_GT(room, 100u);
  {
    velk::WriteGroup group;
    velk::write("A", "a1");
    velk::write("B", std::string(room + 100, 'b'));
    EXPECT_THROW(group.commit(), std::runtime_error);
  }
  EXPECT_TRUE(contentsOf(file()) == start);
  EXPECT_EQ(velk::read("A"), "a0");
  EXPECT_EQ(velk::read("B"), "");
  // Alone, the first write fits.
  velk::write("A", "a1");
  EXPECT_EQ(velk::read("A"), "a1");
}

// A group that replaces the file by a snapshot (here: a stored secret
// superseded) holds the whole group, or, when the replacement fails,
// nothing.
TEST_F(WriteGroupTest, AGroupStoredByAReplacementIsWholeOrNothing) {
  velk::useFile(file());
  velk::writeSecret("S", "old");
  velk::write("A", "a0");
  {
    velk::WriteGroup group;
    velk::writeSecret("S", "new");
    velk::write("A", "a1");
    group.commit();
  }
  EXPECT_EQ(contentsOf(file()).find("old"), std::string::npos);
  EXPECT_EQ(checksumLinesOf(contentsOf(file())), 0);  // a snapshot alone
  // A key the group itself replaces is not on the disk either.
  {
    velk::WriteGroup group;
    velk::writeSecret("T", "first");
    velk::writeSecret("T", "second");
    group.commit();
  }
  EXPECT_EQ(contentsOf(file()).find("first"), std::string::npos);
  EXPECT_EQ(velk::readSecret("T"), "second");
  const std::string start = contentsOf(file());
  // A replacement above the limit fails as on a full disk.
  {
    velk::WriteGroup group;
    velk::writeSecret("S", "newer");
    velk::write("A", std::string(4u << 20, 'a'));
    EXPECT_THROW(group.commit(), std::runtime_error);
  }
  EXPECT_TRUE(contentsOf(file()) == start);
  EXPECT_EQ(velk::readSecret("S"), "new");
  EXPECT_EQ(velk::read("A"), "a1");
  velk::useMemory();
  velk::useFile(file());
  EXPECT_EQ(velk::readSecret("S"), "new");
}

}  // namespace
