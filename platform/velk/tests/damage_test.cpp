// A store file that is damaged, cut short, duplicated, oversized, or that is
// not a regular file at all: each is an error naming the file (and the line)
// at load and at the next write, and the file stays exactly as it was. Also
// the file's end line, and files of the first format read and rewritten.
#include <iostream>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "support/file_text.h"
#include "support/plants.h"

namespace {

namespace fs = std::filesystem;
using DamagedStoreTest = StoreTest;

// A store of the current format with three entries, as the store wrote it.
std::string wellFormedStore(const std::string& path) {
  velk::useFile(path);
  velk::write("A", "alpha");
  velk::write("B", "beta");
  velk::writeSecret("ATTR_SNMP_ADMIN_PASSWORD",
                    "9faf3283884e92834ebc9847d8edd963");
  velk::useMemory();
  return sorvtest::fileText(path);
}

bool isPasswordKey(const std::string& key) {
  return key.find("ATTR_SNMP_ADMIN_PASSWORD") != std::string::npos ||
         key.find("ATTR_SNMP_CUSTOMER_PASSWORD") != std::string::npos;
}

// Expects useFile and, on a store in use, a write to fail with a message
// that names the file and holds `words`, and the file's bytes to stay.
void expectRefused(const std::string& path, const std::string& text,
                   const std::string& words, const std::string& label) {
  velk::useMemory();
  try {
    velk::useFile(path, isPasswordKey);
    ADD_FAILURE() << label << ": the file was accepted";
  } catch (const std::runtime_error& error) {
    const std::string what = error.what();
    EXPECT_NE(what.find(path), std::string::npos) << label << ": " << what;
    EXPECT_NE(what.find(words), std::string::npos) << label << ": " << what;
  }
  EXPECT_EQ(sorvtest::fileText(path), text) << label;
}

TEST_F(DamagedStoreTest, TheFileEndsWithItsEntryCountAndChecksum) {
  const std::string text = wellFormedStore(file());
  EXPECT_EQ(text.rfind("# velk store, format 2\n", 0), 0u) << text;
  const auto last = text.rfind("# end of store, entries 3, checksum ");
  ASSERT_NE(last, std::string::npos) << text;
  EXPECT_EQ(
      text.size() - last,
      std::string("# end of store, entries 3, checksum 01234567\n").size())
      << text;
  velk::useFile(file(), isPasswordKey);
  EXPECT_EQ(velk::read("B"), "beta");
}

TEST_F(DamagedStoreTest, EveryDamageIsReportedWithTheLineAndLeavesTheFile) {
  const std::string good = wellFormedStore(file());
  const auto lineEnd = [&](int n) {
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) at = good.find('\n', at) + 1;
    return at;
  };
  struct Case {
    const char* label;
    std::string text;
    std::string words;
  };
  std::string flipped = good;
  flipped[lineEnd(1) + 4] = 'X';  // "alpha" becomes "alXha"
  std::string grown = good;
  grown.insert(lineEnd(2), "P\tC\tgamma\n");
  std::string duplicated = good;
  duplicated.insert(lineEnd(2),
                    good.substr(lineEnd(1), lineEnd(2) - lineEnd(1)));
  std::string trailing = good + "P\tZ\tz\n";
  std::string crlf;
  for (const char c : good) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  const std::vector<Case> cases = {
      {"cut in a line", good.substr(0, lineEnd(2) + 3), ":3: the file ends"},
      {"cut after a line", good.substr(0, lineEnd(3)),
       ":4: the end line is missing"},
      {"cut before the end line's end", good.substr(0, good.size() - 1),
       ":5: the file ends"},
      {"one byte changed", flipped, ":5: the end line does not match"},
      {"a line added", grown, ":6: the end line does not match"},
      {"a line repeated", duplicated, ":3: a second plain entry for \"A\""},
      {"a line after the end", trailing, ":6: a line after the end line"},
      {"an unknown header", "# velk store, format 9\nP\tA\ta\n",
       ":1: an unknown header"},
      {"cut to nothing", "", ":1: the file is empty"},
      {"its line ends made CR LF", crlf, ":1: Windows line ends (CR LF)"},
      {"a repeated entry of the first format",
       "# velk store\nP\tA\ta\nS\tA\tsecret\nP\tA\tb\n",
       ":4: a second plain entry for \"A\" (the first is on line 2)"},
      {"a first-format file cut in a line", "# velk store\nP\tA\ta\nP\tB",
       ":3: the file ends"},
      {"a plain entry for a password key",
       "# velk store\nP\tATTR_SNMP_ADMIN_PASSWORD\tmaplesyrup\n",
       ":2: a plain entry for the password key \"ATTR_SNMP_ADMIN_PASSWORD\""},
  };
  for (const auto& c : cases) {
    writeFile(file(), c.text);
    expectRefused(file(), c.text, c.words, c.label);
    // A store in use whose file is damaged meanwhile: the write is refused.
    writeFile(file(), good);
    velk::useFile(file(), isPasswordKey);
    writeFile(file(), c.text);
    EXPECT_THROW(velk::write("A", "new"), std::runtime_error) << c.label;
    EXPECT_EQ(contentsOf(file()), c.text) << c.label;
    EXPECT_EQ(velk::read("A"), "alpha") << c.label;
  }
}

TEST_F(DamagedStoreTest, AFirstFormatFileIsReadAndWrittenInTheCurrentOne) {
  const std::string old =
      "# velk store\nP\tATTR_SNMP_SYS_CONTACT\tFront desk\n"
      "S\tATTR_SNMP_ADMIN_PASSWORD\t9faf3283884e92834ebc9847d8edd963\n";
  writeFile(file(), old);
  velk::useFile(file(), isPasswordKey);
  EXPECT_EQ(velk::read("ATTR_SNMP_SYS_CONTACT"), "Front desk");
  EXPECT_EQ(contentsOf(file()), old);
  velk::write("ATTR_SNMP_SYS_NAME", "printer");
  const std::string now = contentsOf(file());
  EXPECT_EQ(now.rfind("# velk store, format 2\n", 0), 0u) << now;
  EXPECT_NE(now.find("# end of store, entries 3, checksum "), std::string::npos)
      << now;
  velk::useMemory();
  velk::useFile(file(), isPasswordKey);
  EXPECT_EQ(velk::read("ATTR_SNMP_SYS_CONTACT"), "Front desk");
  EXPECT_EQ(velk::readSecret("ATTR_SNMP_ADMIN_PASSWORD"),
            "9faf3283884e92834ebc9847d8edd963");
  EXPECT_EQ(velk::read("ATTR_SNMP_SYS_NAME"), "printer");
}

TEST_F(DamagedStoreTest, AFileAboveTheSizeLimitIsNeverRead) {
  const std::string huge =
      "# velk store\nP\tK\t" + std::string(4u << 20, 'x') + "\n";
  writeFile(file(), huge);
  expectRefused(file(), huge, "larger than the limit of 4194304 bytes",
                "oversized");
  // Nor is one written: the store stays as it was.
  velk::useMemory();
  velk::useFile(file("small.txt"));
  velk::write("K", "small");
  EXPECT_THROW(velk::write("L", std::string(4u << 20, 'y')),
               std::runtime_error);
  EXPECT_EQ(velk::read("L"), "");
  EXPECT_EQ(contentsOf(file("small.txt")).find("yyyy"), std::string::npos);
}

using sorvtest::Plant;
using sorvtest::plants;

TEST_F(DamagedStoreTest, ANameThatIsNotARegularFileIsAnErrorAndStaysAsItIs) {
  const std::string victim = file("victim.txt");
  const std::string victimText = "not the store\n";
  for (const auto& plant : plants()) {
    for (const bool inUse : {false, true}) {
      velk::useMemory();
      fs::remove_all(file());
      writeFile(victim, victimText);
      if (inUse) {
        velk::useFile(file());
        velk::write("K", "v");
        fs::remove(file());
      }
      if (!plant.make(file(), victim)) {
#if defined(_WIN32)
        // Wine makes no symbolic links for a Windows program.
        std::cout << "[ NOT MADE ] " << plant.label << '\n';
#else
        ADD_FAILURE() << plant.label << ": cannot be made here";
#endif
        continue;
      }
      const auto before = fs::symlink_status(file()).type();
      try {
        if (inUse) {
          velk::write("K", "new");
        } else {
          velk::useFile(file());
        }
        ADD_FAILURE() << plant.label << " was used as the store";
      } catch (const std::runtime_error& error) {
        const std::string what = error.what();
        EXPECT_NE(what.find(file()), std::string::npos) << what;
        EXPECT_NE(what.find(plant.words), std::string::npos) << what;
        EXPECT_NE(what.find("left as it is"), std::string::npos) << what;
      }
      EXPECT_EQ(fs::symlink_status(file()).type(), before) << plant.label;
      EXPECT_EQ(contentsOf(victim), victimText) << plant.label;
      EXPECT_FALSE(fs::exists(victim + ".missing")) << plant.label;
    }
  }
}

TEST_F(DamagedStoreTest, LinksAtTemporaryAndLockNamesAreNeverFollowed) {
  const std::string victim = file("victim.txt");
  const std::string victimText = "not the store\n";
  writeFile(victim, victimText);
  std::error_code ec;
  // The fixed temporary name of older writers, and one of the names of the
  // temporary files of today's, as a writer killed before its rename leaves
  // them: neither is written through; the stale one is cleared away.
  fs::create_symlink(victim, file() + ".tmp", ec);
  if (ec) GTEST_SKIP() << "symbolic links cannot be made here";
  fs::create_symlink(victim, file() + ".tmp-Ab12Cd", ec);
  ASSERT_FALSE(ec);
  velk::useFile(file());
  velk::write("K", "v");
  EXPECT_EQ(contentsOf(victim), victimText);
  EXPECT_TRUE(fs::is_symlink(file() + ".tmp"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(file() + ".tmp-Ab12Cd")));
  EXPECT_FALSE(fs::is_symlink(file()));

  // A link at the lock file's name: no write happens.
  velk::useMemory();
  fs::remove(file() + ".lock");
  fs::create_symlink(victim, file() + ".lock", ec);
  ASSERT_FALSE(ec);
  const std::string store = contentsOf(file());
  try {
    velk::useFile(file());
    velk::write("K", "new");
    ADD_FAILURE() << "the lock file's link was followed";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(file() + ".lock"),
              std::string::npos)
        << error.what();
  }
  EXPECT_EQ(contentsOf(victim), victimText);
  EXPECT_EQ(contentsOf(file()), store);
}

}  // namespace
