// The file layer off Windows: how drive paths map to local ones, and
// DeleteFileA and CopyFileA over them.
#include "winfile/winfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "support/file_text.h"
#include "support/plants.h"
#include "support/test_folder.h"

namespace {

namespace fs = std::filesystem;

// Points VARN_DRIVE_ROOT at a folder of the test's own.
class WinFileTest : public ::testing::Test {
 protected:
  // The tests spell paths as C:\dir\..., so c/dir must exist below the root before each one. The
  // variable is set here, ahead of any call; the default-root test changes it halfway and expects
  // the next call to see the new value.
  void SetUp() override {
    folder_ = std::make_unique<sorvtest::TestFolder>("winfile");
    root_ = folder_->path();
    fs::create_directories(root_ / "c" / "dir");
    ::setenv("VARN_DRIVE_ROOT", root_.c_str(), 1);
  }
  // The variable goes first, so that it never names a folder the fixture has let go of, and later
  // tests in the process don't inherit it.
  void TearDown() override {
    ::unsetenv("VARN_DRIVE_ROOT");
    folder_.reset();
  }

  // `relative` must not start with a slash: joining a path with an absolute one drops the left
  // side, and the result would lie outside the test's folder.
  fs::path local(const std::string& relative) const { return root_ / relative; }
  static void put(const fs::path& path, const std::string& text) {
    sorvtest::writeText(path, text);
  }
  static std::string contentsOf(const fs::path& path) {
    return sorvtest::fileText(path);
  }
  std::string root() const { return root_.string(); }
  const fs::path& rootPath() const { return root_; }

 private:
  std::unique_ptr<sorvtest::TestFolder> folder_;
  fs::path root_;
};

TEST_F(WinFileTest, DrivePathsMapUnderTheRoot) {
  // The drive letter is lowered and the case of the rest is kept. Dots are resolved on the text
  // alone: C:\a\..\b gives /c/b although no folder "a" exists here.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\dir\\file", "/c/dir/file"},
      {"c:\\Dir\\File.XML", "/c/Dir/File.XML"},
      {"D:\\a\\.\\b", "/d/a/b"},
      {"C:\\a\\..\\b", "/c/b"},
      {"C:\\a\\\\b\\", "/c/a/b"},
      {"C:/a/b", "/c/a/b"},
      {"C:\\", "/c"},
      {"C:\\varn\\web\\base\\webapps\\StableWSDiscoveryEndpoint\\WEB-INF\\"
       "web.xml",
       "/c/varn/web/base/webapps/StableWSDiscoveryEndpoint/WEB-INF/web.xml"},
  };
  for (const auto& [drivePath, expected] : cases) {
    EXPECT_EQ(winfile::localPath(drivePath), root() + expected) << drivePath;
  }
}

TEST_F(WinFileTest, PathsThatAreNotDrivePathsOrLeaveTheDriveAreRefused) {
  // Climbing is judged step by step: in C:\a\..\..\x the first ".." returns to the top of the
  // drive and the second would leave it. C:\..\d\x is refused too, though it would end in another
  // drive's folder under the same root.
  const std::vector<std::string> cases = {
      "",
      "C:",
      "C:dir\\file",
      "1:\\x",
      "CC:\\x",
      "\\\\server\\share\\f",
      "relative\\path",
      "/etc/passwd",
      "C:\\..",
      "C:\\..\\d\\x",
      "C:\\a\\..\\..\\x",
      "C:\\a/../../x",
  };
  for (const auto& drivePath : cases) {
    EXPECT_EQ(winfile::localPath(drivePath), "") << drivePath;
  }
}

TEST_F(WinFileTest, TheDefaultRootIsInTheCurrentFolder) {
  ::unsetenv("VARN_DRIVE_ROOT");
  EXPECT_EQ(winfile::localPath("C:\\x"), "varn-drives/c/x");
  ::setenv("VARN_DRIVE_ROOT", "", 1);
  // An empty value counts as unset; simply joined with "/c/x" it would name a folder at the top of
  // the file system.
  EXPECT_EQ(winfile::localPath("C:\\x"), "varn-drives/c/x");
}

TEST_F(WinFileTest, DeleteRemovesFilesOnly) {
  put(local("c/dir/web.xml"), "x");
  EXPECT_EQ(DeleteFileA("C:\\dir\\web.xml"), TRUE);
  EXPECT_FALSE(fs::exists(local("c/dir/web.xml")));
  EXPECT_EQ(DeleteFileA("C:\\dir\\web.xml"), FALSE);
  // The folder is empty by now, so the refusal comes from its being a folder and not from its
  // contents.
  EXPECT_EQ(DeleteFileA("C:\\dir"), FALSE);
  EXPECT_TRUE(fs::is_directory(local("c/dir")));
  EXPECT_EQ(DeleteFileA(nullptr), FALSE);
}

TEST_F(WinFileTest, DeleteOutsideTheDriveIsRefused) {
  // This file lies in the root itself, beside "c", just where C:\..\outside would lead if the ".."
  // were followed.
  put(local("outside"), "x");
  EXPECT_EQ(DeleteFileA("C:\\..\\outside"), FALSE);
  EXPECT_TRUE(fs::exists(local("outside")));
}

TEST_F(WinFileTest, CopyCopiesTheBytesAndHonoursFailIfExists) {
  // The length is given because a plain literal would end at the NUL, after 10 of the 14 bytes.
  // The NUL, the CR LF and the 0xFF would each show a copy that treats the file as text.
  const std::string bytes("<web-app/>\0\r\n\xff", 14);
  put(local("c/dir/noweb.xml"), bytes);
  EXPECT_EQ(CopyFileA("C:\\dir\\noweb.xml", "C:\\dir\\web.xml", TRUE), TRUE);
  EXPECT_EQ(contentsOf(local("c/dir/web.xml")), bytes);

  // Different text in the target tells a refused copy from one that overwrote it.
  put(local("c/dir/web.xml"), "old");
  EXPECT_EQ(CopyFileA("C:\\dir\\noweb.xml", "C:\\dir\\web.xml", TRUE), FALSE);
  EXPECT_EQ(contentsOf(local("c/dir/web.xml")), "old");
  EXPECT_EQ(CopyFileA("C:\\dir\\noweb.xml", "C:\\dir\\web.xml", FALSE), TRUE);
  EXPECT_EQ(contentsOf(local("c/dir/web.xml")), bytes);
  EXPECT_EQ(contentsOf(local("c/dir/noweb.xml")), bytes);
}

TEST_F(WinFileTest, CopyFailsWithoutASourceOrATargetFolder) {
  // No source exists yet, and the failed copy must not leave an empty target behind.
  EXPECT_EQ(CopyFileA("C:\\dir\\noweb.xml", "C:\\dir\\web.xml", FALSE), FALSE);
  EXPECT_FALSE(fs::exists(local("c/dir/web.xml")));

  put(local("c/dir/noweb.xml"), "x");
  EXPECT_EQ(CopyFileA("C:\\dir\\noweb.xml", "C:\\missing\\web.xml", FALSE),
            FALSE);
  EXPECT_FALSE(fs::exists(local("c/missing")));
  // A folder is refused as the source, and on the next line as the target.
  EXPECT_EQ(CopyFileA("C:\\dir", "C:\\dir\\copy", FALSE), FALSE);
  EXPECT_EQ(CopyFileA("C:\\dir\\noweb.xml", "C:\\dir", FALSE), FALSE);
  EXPECT_EQ(CopyFileA(nullptr, "C:\\dir\\web.xml", FALSE), FALSE);
  EXPECT_EQ(CopyFileA("C:\\dir\\noweb.xml", nullptr, FALSE), FALSE);
}

TEST_F(WinFileTest, CopyFromOrToOutsideTheDriveIsRefused) {
  put(local("outside"), "secret");
  put(local("c/dir/noweb.xml"), "x");
  EXPECT_EQ(CopyFileA("C:\\..\\outside", "C:\\dir\\web.xml", FALSE), FALSE);
  EXPECT_FALSE(fs::exists(local("c/dir/web.xml")));
  EXPECT_EQ(CopyFileA("C:\\dir\\noweb.xml", "C:\\..\\outside", FALSE), FALSE);
  EXPECT_EQ(contentsOf(local("outside")), "secret");
}

// A link, a FIFO or a folder planted at any component from the root on, or
// at either file: the call fails, and nothing is written or removed through
// the plant.
TEST_F(WinFileTest, NothingIsFollowedFromTheRootOn) {
  sorvtest::TestFolder elsewhere("winfile-elsewhere");
  const fs::path victim = elsewhere.path() / "web.xml";
  const fs::path victimSource = elsewhere.path() / "noweb.xml";
  const std::string victimText = "someone else's file\n";
  // Clearing "c" comes first: remove_all deletes a link itself and not what it points to, whereas
  // writing with an old plant in place could go through it to the victims.
  const auto reset = [&] {
    fs::remove_all(local("c"));
    fs::create_directories(local("c/dir"));
    put(local("c/dir/noweb.xml"), "<stand-by/>");
    put(local("c/dir/web.xml"), "<on/>");
    put(victim, victimText);
    put(victimSource, victimText);
  };
  // The count of two also catches a file newly created beside the victims, which comparing their
  // text would miss.
  const auto victimsUntouched = [&] {
    EXPECT_EQ(contentsOf(victim), victimText);
    EXPECT_EQ(contentsOf(victimSource), victimText);
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path()),
                            fs::directory_iterator()),
              2);
  };
  // Links to a folder elsewhere that holds files of the same names.
  for (const char* component : {"c", "c/dir"}) {
    SCOPED_TRACE(component);
    reset();
    fs::remove_all(local(component));
    fs::create_directory_symlink(elsewhere.path(), local(component));
    EXPECT_EQ(DeleteFileA("C:\\dir\\web.xml"), FALSE);
    EXPECT_EQ(CopyFileA("C:\\dir\\noweb.xml", "C:\\dir\\web.xml", FALSE),
              FALSE);
    victimsUntouched();
  }
  // Plants at either file.
  for (const char* name : {"web.xml", "noweb.xml"}) {
    for (const sorvtest::Plant& plant : sorvtest::plants()) {
      SCOPED_TRACE(std::string(name) + ": " + plant.label);
      reset();
      const fs::path at = local("c/dir") / name;
      fs::remove(at);
      ASSERT_TRUE(plant.make(
          at, std::string(name) == "web.xml" ? victim : victimSource));
      // symlink_status looks at the plant itself, so the later comparison shows whether it was
      // removed or replaced by an ordinary file.
      const auto type = fs::symlink_status(at).type();
      // With the plant at noweb.xml, web.xml is an ordinary file and deleting it would rightly
      // succeed. The copy below uses both names, so it must fail either way.
      if (std::string(name) == "web.xml") {
        EXPECT_EQ(DeleteFileA("C:\\dir\\web.xml"), FALSE);
      }
      EXPECT_EQ(CopyFileA("C:\\dir\\noweb.xml", "C:\\dir\\web.xml", FALSE),
                FALSE);
      EXPECT_EQ(fs::symlink_status(at).type(), type);
      victimsUntouched();
    }
  }
  // The root itself a link: refused as well.
  reset();
  const fs::path linkedRoot = elsewhere.path().parent_path() /
                              (elsewhere.path().filename().string() + "-root");
  fs::create_directory_symlink(rootPath(), linkedRoot);
  ::setenv("VARN_DRIVE_ROOT", linkedRoot.c_str(), 1);
  // Everything below the link is intact after the reset, so only the link at the root can make
  // this fail.
  EXPECT_EQ(DeleteFileA("C:\\dir\\web.xml"), FALSE);
  EXPECT_TRUE(fs::exists(local("c/dir/web.xml")));
  // The link lies outside both test folders and has to be removed here; fs::remove takes the link
  // and leaves the root it points to.
  fs::remove(linkedRoot);
}

}  // namespace
