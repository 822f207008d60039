// SafeFolder on planted objects: a link, a FIFO, a file or a folder where
// the other kind belongs, at every component of a folder's path and at
// every file name, for each thing it does. Each is one error naming the
// path, and the thing planted (and what a link points at) stays as it was.
#include "varn/safe_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/plants.h"
#include "support/test_folder.h"

namespace {

namespace fs = std::filesystem;
using sorvtest::fileText;
using sorvtest::Plant;
using sorvtest::plants;
using sorvtest::writeText;
using varn::file::FileLock;
using varn::file::SafeFolder;

// Puts the folder under test and a second folder with a known file side by side in one test
// folder. A planted link leads from the first into the second, so an operation that followed it
// would show up as a change to the victim.
class SafeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<sorvtest::TestFolder>("safe-folder");
    root_ = folder_->path() / "data";
    fs::create_directories(root_);
    victimDir_ = folder_->path() / "elsewhere";
    fs::create_directories(victimDir_);
    victim_ = victimDir_ / "victim.txt";
    writeText(victim_, kVictimText);
  }

  // What is outside the data folder is as it was.
  void expectVictimUntouched() {
    // Three checks, for three kinds of damage: the text shows a write through a link, the list of
    // names shows a file added or removed, and the permissions show a mode change made through a
    // link to the folder. Masking with owner_all leaves the group and other bits out, so they may
    // differ by umask.
    EXPECT_EQ(fileText(victim_), kVictimText);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(victimDir_)) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"victim.txt"});
    EXPECT_EQ(fs::status(victimDir_).permissions() & fs::perms::owner_all,
              fs::perms::owner_all);
  }

  static constexpr const char* kVictimText = "someone else's file\n";
  std::unique_ptr<sorvtest::TestFolder> folder_;
  fs::path root_;
  fs::path victimDir_;
  fs::path victim_;
};

TEST_F(SafeFolderTest, FoldersAreMadeAndOpenedAndFilesGoThroughThem) {
  std::vector<std::string> made;
  const SafeFolder agent =
      SafeFolder::open(root_.string(), "a/b", true, 0700,
                       [&](const std::string& path) { made.push_back(path); });
  // The callback gets full paths, parent before child. root_ was there already, so it is not
  // reported.
  EXPECT_EQ(made, (std::vector<std::string>{(root_ / "a").string(),
                                            (root_ / "a" / "b").string()}));
  EXPECT_EQ(agent.path(), (root_ / "a" / "b").string());
  EXPECT_TRUE(agent.createFile("one", "1\n"));
  // A taken name gives false, not an error, and the read below proves that the first text stayed.
  EXPECT_FALSE(agent.createFile("one", "other\n"));
  std::string text;
  ASSERT_TRUE(agent.readFile("one", 100, text));
  EXPECT_EQ(text, "1\n");
  agent.replaceFile("one", "2\n");
  // Replacing also makes a file that did not exist yet.
  agent.replaceFile("two", "new\n");
  EXPECT_EQ(fileText(root_ / "a/b/one"), "2\n");
  EXPECT_EQ(fileText(root_ / "a/b/two"), "new\n");
  EXPECT_FALSE(agent.readFile("missing", 100, text));
  EXPECT_TRUE(agent.removeFile("two"));
  EXPECT_FALSE(agent.removeFile("two"));
  // The file now holds "2\n", two bytes, so a limit of 1 is exceeded. That throws, while a missing
  // file just gives false.
  EXPECT_THROW(agent.readFile("one", 1, text), std::runtime_error);
  // Taken step by step, the path goes into a, back to root_, then out to an x beside the data
  // folder.
  EXPECT_THROW(SafeFolder::open(root_.string(), "a/../../x"),
               std::runtime_error);
  EXPECT_THROW(SafeFolder::open(root_.string(), "missing"), std::runtime_error);

  FileLock first;
  FileLock second;
  ASSERT_TRUE(agent.tryLock("lock", first));
  const SafeFolder again = SafeFolder::open(root_.string(), "a/b");
#if !defined(_WIN32)
  // flock locks belong to the open file: a second open does not get it.
  EXPECT_FALSE(again.tryLock("lock", second));
  first.release();
  EXPECT_TRUE(again.tryLock("lock", second));
#endif
}

// A ".." component is refused by its name, even where the folder it leads
// to is there to be opened: the data folder, the folder above it, or a
// sibling.
TEST_F(SafeFolderTest, AClimbingComponentIsRefusedWhereItsTargetIsThere) {
  fs::create_directories(root_ / "a");
  fs::create_directories(root_ / "x");
  const SafeFolder top = SafeFolder::open(root_.string());
  const struct {
    const char* relative;
    bool throughOpen;  // SafeFolder::open, else folder() of the data folder
  } cases[] = {
      {"a/../x", true}, {"..", true},      {"a/..", true},
      {"..", false},    {"a/../x", false}, {"x/../../data", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.relative) + (c.throughOpen ? " by open" : ""));
    for (const bool create : {false, true}) {
      try {
        if (c.throughOpen) {
          SafeFolder::open(root_.string(), c.relative, create);
        } else {
          top.folder(c.relative, create);
        }
        ADD_FAILURE() << "opened";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("climbs out of"),
                  std::string::npos)
            << e.what();
      }
    }
  }
  expectVictimUntouched();
}

// A plant at each component of a folder's path, for a folder opened with
// and without making what is missing.
TEST_F(SafeFolderTest, APlantedComponentOfAFolderPathIsRefused) {
  const std::string relative = "drives/c/web";
  const std::vector<std::string> components = {"drives", "drives/c",
                                               "drives/c/web"};
  // `words` must appear in the error message. `make` returns false where the system cannot make
  // the plant, and the case is then skipped.
  struct FolderPlant {
    const char* label;
    const char* words;
    std::function<bool(const fs::path& at)> make;
  };
  std::vector<FolderPlant> cases = {
      {"a link to a folder elsewhere", "symbolic link",
       [&](const fs::path& at) {
         std::error_code ec;
         fs::create_directory_symlink(victimDir_, at, ec);
         return !ec;
       }},
      {"a link to a file", "symbolic link",
       [&](const fs::path& at) {
         std::error_code ec;
         fs::create_symlink(victim_, at, ec);
         return !ec;
       }},
      {"a file", "a file,",
       [](const fs::path& at) {
         writeText(at, "x");
         return true;
       }},
  };
  for (const Plant& plant : plants()) {
    // The FIFO alone comes from the shared plants, as links and a file have their own entries
    // above. `make` is copied into the lambda, which runs after this loop's `plant` is gone.
    if (std::string(plant.words) == "a FIFO") {
      cases.push_back({plant.label, plant.words,
                       [this, make = plant.make](const fs::path& at) {
                         return make(at, victim_);
                       }});
    }
  }
  for (const std::string& component : components) {
    for (const FolderPlant& plant : cases) {
      for (const bool create : {false, true}) {
        SCOPED_TRACE(component + ": " + plant.label +
                     (create ? ", creating" : ""));
        // remove_all deletes a link itself, not its target, so the last round's plant goes without
        // harm to the victim.
        fs::remove_all(root_ / "drives");
        // Real folders lead up to the plant, which makes it the first obstacle: for "drives/c",
        // drives is a folder, c is the plant and web does not exist.
        fs::create_directories((root_ / component).parent_path());
        if (!plant.make(root_ / component)) {
          std::cout << "[ NOT MADE ] " << plant.label << '\n';
          continue;
        }
        try {
          SafeFolder::open(root_.string(), relative, create, 0700);
          ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& e) {
          const std::string what = e.what();
          // The error must name the component at fault, not the whole path asked for. With the
          // plant at drives/c, the " is " after the path keeps a message about drives/c/web from
          // matching. make_preferred() turns the slashes into the platform's separators.
          EXPECT_NE(
              what.find(
                  (root_ / fs::path(component).make_preferred()).string() +
                  " is "),
              std::string::npos)
              << what;
          EXPECT_NE(what.find(plant.words), std::string::npos) << what;
          EXPECT_NE(what.find("not a folder"), std::string::npos) << what;
        }
        expectVictimUntouched();
      }
    }
  }
}

// A plant at a file's name, for each thing done with the file.
TEST_F(SafeFolderTest, APlantedFileIsRefusedByEveryOperation) {
  // Opened once, before anything is planted: each operation below meets the plant through a folder
  // that is already open.
  const SafeFolder folder = SafeFolder::open(root_.string(), "agent", true);
  const fs::path at = root_ / "agent" / "state";
  const struct {
    const char* label;
    std::function<void()> run;
  } operations[] = {
      {"read",
       [&] {
         std::string text;
         folder.readFile("state", 1 << 20, text);
       }},
      {"replace", [&] { folder.replaceFile("state", "forged\n"); }},
      {"remove", [&] { folder.removeFile("state"); }},
      {"lock",
       [&] {
         FileLock lock;
         folder.tryLock("state", lock);
       }},
  };
  for (const auto& operation : operations) {
    for (const Plant& plant : plants()) {
      SCOPED_TRACE(std::string(operation.label) + ": " + plant.label);
      fs::remove_all(at);
      if (!plant.make(at, victim_)) {
        std::cout << "[ NOT MADE ] " << plant.label << '\n';
        continue;
      }
      // symlink_status does not follow links, so a link is recorded as a link. Comparing again
      // afterwards catches a replace that put a regular file in the link's place, which the
      // victim's text would not show.
      const auto type = fs::symlink_status(at).type();
      try {
        operation.run();
        ADD_FAILURE() << "done";
      } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        // rfind with position 0 matches at the start alone, so the message has to begin with the
        // path.
        EXPECT_EQ(what.rfind(at.string() + " is ", 0), 0u) << what;
        EXPECT_NE(what.find(plant.words), std::string::npos) << what;
        EXPECT_NE(what.find("left as it is"), std::string::npos) << what;
      }
      EXPECT_EQ(fs::symlink_status(at).type(), type);
      expectVictimUntouched();
    }
  }
  // Creating never follows a link either: the name is taken.
  for (const Plant& plant : plants()) {
    SCOPED_TRACE(std::string("create: ") + plant.label);
    fs::remove_all(at);
    // Skipped without a word, since the loop above has already printed which plants could not be
    // made.
    if (!plant.make(at, victim_)) continue;
    // Unlike the operations above, creating reports a plant by returning false; an exception here
    // would fail the test.
    EXPECT_FALSE(folder.createFile("state", "forged\n"));
    expectVictimUntouched();
  }
}

}  // namespace
