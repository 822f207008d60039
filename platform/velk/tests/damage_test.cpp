// A store file that is damaged, cut short, duplicated, oversized, of no
// known header, or that is not a regular file at all: each is an error
// naming the file (and the line) at load and at the next write, and the file
// stays exactly as it was. Also the file's end and checksum lines, and files
// of the two earlier formats read and rewritten.
#include <iostream>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "support/file_text.h"
#include "support/plants.h"

namespace {

namespace fs = std::filesystem;
using DamagedStoreTest = StoreTest;

// A store of the current format as the store wrote it: a snapshot of one
// entry (the first write made the file) and two changes after it.
//   1 header, 2 P A alpha, 3 end line, 4 P B beta, 5 its checksum,
//   6 S ATTR_SNMP_ADMIN_PASSWORD ..., 7 its checksum.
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

// The text of `text` from line `first` to line `last` (1-based, whole
// lines with their line feeds).
std::string linesOf(const std::string& text, int first, int last) {
  std::size_t from = 0;
  for (int i = 1; i < first; ++i) from = text.find('\n', from) + 1;
  std::size_t to = from;
  for (int i = first; i <= last; ++i) to = text.find('\n', to) + 1;
  return text.substr(from, to - from);
}

TEST_F(DamagedStoreTest, TheSnapshotEndsWithItsCountAndEachChangeWithItsSum) {
  const std::string text = wellFormedStore(file());
  const std::string sum = "01234567";
  const std::vector<std::string> shape = {
      "# velk store, format 4\n",
      "P\tA\talpha\n",
      "# end of store, entries 1, checksum " + sum + "\n",
      "P\tB\tbeta\n",
      "# change, checksum " + sum + "\n",
      "S\tATTR_SNMP_ADMIN_PASSWORD\t9faf3283884e92834ebc9847d8edd963\n",
      "# change, checksum " + sum + "\n"};
  std::string expected;
  for (const std::string& line : shape) expected += line;
  ASSERT_EQ(text.size(), expected.size()) << text;
  for (std::size_t i = 0, at = 0; i < shape.size(); ++i) {
    const std::string line = text.substr(at, shape[i].size());
    const auto digits = shape[i].find(sum);
    if (digits == std::string::npos) {
      EXPECT_EQ(line, shape[i]);
    } else {
      EXPECT_EQ(line.substr(0, digits), shape[i].substr(0, digits));
      EXPECT_EQ(line.substr(digits + 8), "\n");
      EXPECT_EQ(line.find_first_not_of("0123456789abcdef", digits), digits + 8)
          << line;
    }
    at += shape[i].size();
  }
  velk::useFile(file(), isPasswordKey);
  EXPECT_EQ(velk::read("B"), "beta");
  EXPECT_EQ(velk::readSecret("ATTR_SNMP_ADMIN_PASSWORD"),
            "9faf3283884e92834ebc9847d8edd963");
}

TEST_F(DamagedStoreTest, EveryDamageIsReportedWithTheLineAndLeavesTheFile) {
  const std::string good = wellFormedStore(file());
  const auto lines = [&](int first, int last) {
    return linesOf(good, first, last);
  };
  struct Case {
    const char* label;
    std::string text;
    std::string words;
  };
  std::string snapshotByte = good;
  snapshotByte[good.find("alpha") + 2] = 'X';
  std::string changeByte = good;
  changeByte[good.find("beta") + 1] = 'X';
  std::string damagedHeader = lines(1, 2);
  damagedHeader.replace(damagedHeader.find("store"), 5, "stnre");
  std::string crlf;
  for (const char c : good) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  // A plain entry for a password key, with its checksum right: written by a
  // store that was not told the rule.
  velk::useFile(file("plain.txt"));
  velk::write("A", "a");
  velk::write("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  velk::useMemory();
  const std::string plainPassword = contentsOf(file("plain.txt"));
  const std::string second = secondFormat("P\tA\talpha\n", 1);
  const std::vector<Case> cases = {
      {"cut in a snapshot line", good.substr(0, lines(1, 1).size() + 3),
       ":2: the file ends"},
      {"cut after the snapshot's entries", lines(1, 2),
       ":3: the end line is missing"},
      {"a byte of the snapshot changed", snapshotByte,
       ":3: the end line does not match"},
      {"a line added to the snapshot",
       lines(1, 2) + "P\tC\tgamma\n" + lines(3, 7),
       ":4: the end line does not match"},
      {"a snapshot line repeated", lines(1, 2) + lines(2, 7),
       ":3: a second plain entry for \"A\" (the first is on line 2)"},
      {"a byte of a change changed", changeByte,
       ":5: the change's checksum does not match"},
      {"a change taken out", lines(1, 3) + lines(6, 7),
       ":5: the change's checksum does not match"},
      {"two changes swapped", lines(1, 3) + lines(6, 7) + lines(4, 5),
       ":5: the change's checksum does not match"},
      // Read as one change of two entries, whose checksum was made without.
      {"a change without its checksum line", lines(1, 4) + lines(6, 7),
       ":6: the change's checksum does not match"},
      {"a change of two entries in the third format",
       thirdFormat("P\tA\talpha\n", 1, {"P\tB\tbeta\nP\tC\tgamma\n"}),
       ":5: a change without its checksum line"},
      {"the third format's line ends made CR LF",
       "# velk store, format 3\r\nP\tA\ta\r\n",
       ":1: Windows line ends (CR LF)"},
      {"a checksum line without its change", lines(1, 5) + lines(7, 7),
       ":6: a checksum line without its change"},
      {"a line after the last change", good + "damage\n",
       ":8: not an entry of the store"},
      {"a cut line after the last change that no writer makes", good + "damage",
       ":8: the file ends in the middle of a line"},
      {"a damaged header, the rest cut", damagedHeader,
       ":1: an unknown header"},
      {"an unknown header", "# velk store, format 9\nP\tA\ta\n",
       ":1: an unknown header"},
      {"no header", "P\tA\ta\n", ":1: an unknown header"},
      {"a comment before the header", "# mine\n# velk store\nP\tA\ta\n",
       ":1: an unknown header"},
      {"the header with a space after it", "# velk store \nP\tA\ta\n",
       ":1: an unknown header"},
      {"cut to nothing", "", ":1: the file is empty"},
      {"its line ends made CR LF", crlf, ":1: Windows line ends (CR LF)"},
      {"a plain entry for a password key in a change", plainPassword,
       ":4: a plain entry for the password key \"ATTR_SNMP_ADMIN_PASSWORD\""},
      {"the second format with a line after the end", second + "P\tZ\tz\n",
       ":4: a line after the end line"},
      {"the second format cut", second.substr(0, second.size() - 2),
       ":3: the file ends"},
      {"the second format with an entry twice",
       secondFormat("P\tA\talpha\nP\tA\tagain\n", 2),
       ":3: a second plain entry for \"A\" (the first is on line 2)"},
      {"the second format's line ends made CR LF",
       "# velk store, format 2\r\nP\tA\ta\r\n",
       ":1: Windows line ends (CR LF)"},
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
    changeInPlace(file(), c.text);
    EXPECT_THROW(velk::write("A", "new"), std::runtime_error) << c.label;
    EXPECT_EQ(contentsOf(file()), c.text) << c.label;
    EXPECT_EQ(velk::read("A"), "alpha") << c.label;
  }
}

TEST_F(DamagedStoreTest, FilesOfTheEarlierFormatsAreReadAndWrittenInTheNew) {
  const std::string entries =
      "P\tATTR_SNMP_SYS_CONTACT\tFront desk\n"
      "S\tATTR_SNMP_ADMIN_PASSWORD\t9faf3283884e92834ebc9847d8edd963\n";
  const std::vector<std::pair<const char*, std::string>> olds = {
      {"the first format", "# velk store\n" + entries},
      {"the first format with CR LF",
       "# velk store\r\nP\tATTR_SNMP_SYS_CONTACT\tFront desk\r\n# note\r\n"
       "\r\nS\tATTR_SNMP_ADMIN_PASSWORD\t9faf3283884e92834ebc9847d8edd963\r\n"},
      {"the second format", secondFormat(entries, 2)},
      {"the third format, with its journal",
       thirdFormat("P\tATTR_SNMP_SYS_CONTACT\tFront desk\n", 1,
                   {"P\tATTR_SNMP_SYS_NAME\tgone\n",
                    "S\tATTR_SNMP_ADMIN_PASSWORD\t"
                    "9faf3283884e92834ebc9847d8edd963\n"})},
  };
  for (const auto& [label, old] : olds) {
    SCOPED_TRACE(label);
    velk::useMemory();
    writeFile(file(), old);
    velk::useFile(file(), isPasswordKey);
    EXPECT_EQ(velk::read("ATTR_SNMP_SYS_CONTACT"), "Front desk");
    EXPECT_EQ(contentsOf(file()), old);
    velk::write("ATTR_SNMP_SYS_NAME", "printer");
    // Replaced whole, by a snapshot of the current format.
    EXPECT_EQ(
        contentsOf(file()),
        "# velk store, format 4\n"
        "P\tATTR_SNMP_SYS_CONTACT\tFront desk\n"
        "P\tATTR_SNMP_SYS_NAME\tprinter\n"
        "S\tATTR_SNMP_ADMIN_PASSWORD\t9faf3283884e92834ebc9847d8edd963\n" +
            linesOf(contentsOf(file()), 5, 5));
    EXPECT_EQ(linesOf(contentsOf(file()), 5, 5)
                  .rfind("# end of store, entries 3, checksum ", 0),
              0u);
    velk::useMemory();
    velk::useFile(file(), isPasswordKey);
    EXPECT_EQ(velk::read("ATTR_SNMP_SYS_CONTACT"), "Front desk");
    EXPECT_EQ(velk::readSecret("ATTR_SNMP_ADMIN_PASSWORD"),
              "9faf3283884e92834ebc9847d8edd963");
    EXPECT_EQ(velk::read("ATTR_SNMP_SYS_NAME"), "printer");
  }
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
