// The file-backed store: what a restart reads back, the file's form and
// permissions, its atomic replacement, reloading after disconnect, and
// corrupt files.
#include <algorithm>
#include <utility>
#include <vector>

#include "store_fixture.h"

#if defined(_WIN32)
#include <windows.h>
// windows.h first.
#include <aclapi.h>
#else
#include <sys/stat.h>
#endif

namespace {

using FileStoreTest = StoreTest;

const std::vector<std::pair<std::string, std::string>>& awkwardEntries() {
  static const std::vector<std::pair<std::string, std::string>> entries = {
      {"ATTR_SNMP_SYS_CONTACT", "admin@example.invalid"},
      {"tab\tkey", "tab\tvalue"},
      {"line\nkey", "line\nvalue\r\n"},
      {"back\\slash", "\\t is not a tab\\"},
      {std::string("nul\0key", 7), std::string("\0\0", 2)},
      {"#not a comment", "=#="},
      {"", "empty key"},
      {"empty value", ""},
      {"high", "\xff\xfe\x80 bytes"},
  };
  return entries;
}

TEST_F(FileStoreTest, WhatWasWrittenIsReadBackAfterARestart) {
  velk::useFile(file());
  for (const auto& [key, value] : awkwardEntries()) {
    velk::write(key, value);
    velk::writeSecret(key, "secret:" + value);
  }
  velk::useMemory();
  EXPECT_EQ(velk::read("ATTR_SNMP_SYS_CONTACT"), "");
  velk::useFile(file());
  for (const auto& [key, value] : awkwardEntries()) {
    EXPECT_EQ(velk::read(key), value) << key.c_str();
    EXPECT_EQ(velk::readSecret(key), "secret:" + value) << key.c_str();
  }
}

TEST_F(FileStoreTest, TheFileHoldsOneReadableLinePerEntry) {
  velk::useFile(file());
  velk::writeSecret("ATTR_SNMP_ADMIN_PASSWORD",
                    "9faf3283884e92834ebc9847d8edd963");
  velk::write("a\tb", std::string("c\n\\\r\0", 5));
  const std::string text = contentsOf(file());
  EXPECT_NE(
      text.find(
          "\nS\tATTR_SNMP_ADMIN_PASSWORD\t9faf3283884e92834ebc9847d8edd963\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("\nP\ta\\tb\tc\\n\\\\\\r\\0\n"), std::string::npos)
      << text;
}

TEST_F(FileStoreTest, AMissingFileIsAnEmptyStoreAndNoFileIsMadeUntilAWrite) {
  velk::useFile(file());
  EXPECT_EQ(velk::read("K"), "");
  EXPECT_FALSE(std::filesystem::exists(file()));
  velk::write("K", "v");
  EXPECT_TRUE(std::filesystem::exists(file()));
}

#if defined(_WIN32)
TEST_F(FileStoreTest, OnlyTheOwnerMayReadOrWriteTheFile) {
  // The file's access list lets in the user and nobody else (wine adds the
  // system account, which Windows lets in anyway); nothing is inherited
  // from the folder, where everyone may read.
  velk::useFile(file());
  velk::write("K", "v");
  velk::writeSecret("S", "w");
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
  CloseHandle(token);
  PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;

  for (const std::string& name : {file(), file() + ".lock"}) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring wide = std::filesystem::path(name).wstring();
    ASSERT_EQ(GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS))
        << name;
    ASSERT_NE(dacl, nullptr) << name;
    int mine = 0;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      ASSERT_TRUE(GetAce(dacl, i, &ace));
      const auto* header = static_cast<ACE_HEADER*>(ace);
      ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE) << name;
      const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      PSID sid = const_cast<DWORD*>(&allowed->SidStart);
      if (EqualSid(sid, me)) {
        ++mine;
      } else {
        EXPECT_TRUE(IsWellKnownSid(sid, WinLocalSystemSid))
            << name << ": someone else may use the file";
      }
    }
    EXPECT_EQ(mine, 1) << name;
    LocalFree(descriptor);
  }
}
#else
TEST_F(FileStoreTest, OnlyTheOwnerMayReadOrWriteTheFile) {
  // Even where the folder lets others in and the umask would not stop them.
  const mode_t mask = ::umask(0);
  velk::useFile(file());
  velk::write("K", "v");
  velk::writeSecret("S", "w");
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

#endif

#if !defined(_WIN32)
TEST_F(FileStoreTest, AWriteAppendsAChangeAndAGrownJournalIsReplacedWhole) {
  velk::useFile(file());
  velk::write("K", "old");
  struct stat first {};
  ASSERT_EQ(::stat(file().c_str(), &first), 0);
  const std::string before = contentsOf(file());
  velk::write("K", "new");
  // The same file, the change added at its end.
  struct stat second {};
  ASSERT_EQ(::stat(file().c_str(), &second), 0);
  EXPECT_EQ(second.st_ino, first.st_ino);
  const std::string after = contentsOf(file());
  ASSERT_EQ(after.compare(0, before.size(), before), 0) << after;
  EXPECT_EQ(after.substr(before.size()).rfind("P\tK\tnew\n# change, ", 0), 0u)
      << after;

  // A reader that opened the file before it was replaced still reads a
  // whole store: the new file took its name.
  std::ifstream reader(file(), std::ios::binary);
  const std::string value(200, 'v');
  std::size_t biggest = 0;
  for (int i = 0; i < 400; ++i) {
    velk::write("K", value + std::to_string(i));
    biggest = std::max<std::size_t>(
        biggest, static_cast<std::size_t>(std::filesystem::file_size(file())));
  }
  std::ostringstream old;
  old << reader.rdbuf();
  const velk::detail::Parsed parsed =
      velk::detail::parseStore(file(), old.str(), nullptr);
  EXPECT_EQ(parsed.contents.plain.size(), 1u);
  struct stat third {};
  ASSERT_EQ(::stat(file().c_str(), &third), 0);
  EXPECT_NE(third.st_ino, first.st_ino);
  // The journal never grew far past its floor of 64 KiB, and holds the
  // last value.
  EXPECT_LE(biggest, (64u << 10) + 512);
  velk::useMemory();
  velk::useFile(file());
  EXPECT_EQ(velk::read("K"), value + "399");
}
#endif

TEST_F(FileStoreTest, NoTemporaryFileIsLeftBehind) {
  velk::useFile(file());
  velk::write("K", "v");
  velk::writeSecret("K", "w");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(file()).parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // The lock file stays: removing it would let two writers lock two files.
  EXPECT_EQ(names, (std::vector<std::string>{"store.txt", "store.txt.lock"}));
}

TEST_F(FileStoreTest, AFailedReplacementLeavesTheFileAndTheStoreAsTheyWere) {
  velk::useFile(file());
  velk::write("K", "old");
  const std::string before = contentsOf(file());
  // The lock file's name is taken by a folder: nothing can be written.
  std::filesystem::remove(file() + ".lock");
  std::filesystem::create_directory(file() + ".lock");
  EXPECT_THROW(velk::write("K", "new"), std::runtime_error);
  EXPECT_THROW(velk::writeSecret("S", "new"), std::runtime_error);
  EXPECT_EQ(velk::read("K"), "old");
  EXPECT_EQ(velk::readSecret("S"), "");
  EXPECT_EQ(contentsOf(file()), before);
}

TEST_F(FileStoreTest, DisconnectMakesTheNextCallReadTheFileAgain) {
  velk::useFile(file());
  velk::write("K", "mine");
  writeFile(file(), "# velk store\nP\tK\ttheirs\nS\tS\tsecret\n");
  EXPECT_EQ(velk::read("K"), "mine");
  velk::disconnect();
  EXPECT_EQ(velk::read("K"), "theirs");
  EXPECT_EQ(velk::readSecret("S"), "secret");
}

TEST_F(FileStoreTest, ACorruptLineIsReportedWithTheFileAndTheLine) {
  const std::vector<std::string> corrupt = {
      "X\tK\tv",     // unknown kind
      "P K v",       // no tabs
      "P\tK",        // no value
      "P\tK\tv\tw",  // a raw tab in the value
      "PP\tK\tv",    // kind longer than one letter
      "P\tK\\q\tv",  // unknown escape
      "P\tK\tv\\",   // a backslash at the end
  };
  for (const auto& line : corrupt) {
    writeFile(file(), "# velk store\nP\tgood\tv\n" + line + "\n");
    velk::useMemory();
    velk::write("kept", "yes");
    try {
      velk::useFile(file());
      ADD_FAILURE() << "accepted: " << line;
    } catch (const std::runtime_error& error) {
      const std::string what = error.what();
      EXPECT_NE(what.find(file()), std::string::npos) << what;
      EXPECT_NE(what.find(":3"), std::string::npos) << what;
    }
    // The store that was in use stays.
    EXPECT_EQ(velk::read("kept"), "yes") << line;
    EXPECT_EQ(velk::read("good"), "") << line;
  }
}

TEST_F(FileStoreTest, ACorruptFileFoundOnReconnectIsReported) {
  velk::useFile(file());
  velk::write("K", "v");
  writeFile(file(), "garbage\n");
  velk::disconnect();
  EXPECT_THROW(velk::read("K"), std::runtime_error);
}

TEST_F(FileStoreTest, LinesEndedForWindowsAndCommentsAreAccepted) {
  writeFile(file(), "# velk store\r\n# comment\r\n\r\nP\tK\tv\r\nS\tS\tw\r\n");
  velk::useFile(file());
  EXPECT_EQ(velk::read("K"), "v");
  EXPECT_EQ(velk::readSecret("S"), "w");
}

}  // namespace
