// A fresh in-memory store and the built-in catalogue for each test, and a
// folder of its own for the store's file.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fault/fault.h"
#include "store_format.h"
#include "support/file_text.h"
#include "support/test_folder.h"
#include "velk/velk.h"

// A file of the second format holding `entries` (entry lines, each with
// its line feed; `count` of them), its end line right.
inline std::string secondFormat(const std::string& entries, std::size_t count) {
  const std::string text = "# velk store, format 2\n" + entries;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x",
                static_cast<unsigned>(velk::detail::crc32(text)));
  return text + "# end of store, entries " + std::to_string(count) +
         ", checksum " + hex + "\n";
}

// A file of the third format: a snapshot of `entries` (`count` of them),
// then each of `changes` (entry lines with their line feeds) closed by its
// checksum line, as a writer of that format made them.
inline std::string thirdFormat(const std::string& entries, std::size_t count,
                               const std::vector<std::string>& changes) {
  const auto hex = [](std::uint32_t crc) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(crc));
    return std::string(text);
  };
  std::string text = "# velk store, format 3\n" + entries;
  text += "# end of store, entries " + std::to_string(count) + ", checksum " +
          hex(velk::detail::crc32(text)) + "\n";
  for (const std::string& change : changes) {
    text += change;
    text += "# change, checksum " + hex(velk::detail::crc32(text)) + "\n";
  }
  return text;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velk::useMemory();
    velk::resetKeyTypes();
    folder_ = std::make_unique<sorvtest::TestFolder>("velk");
  }
  void TearDown() override {
    varn::fault::stop();
    velk::useMemory();
    velk::resetKeyTypes();
    folder_.reset();
  }

  std::string file(const std::string& name = "store.txt") const {
    return (folder_->path() / name).string();
  }
  static std::string contentsOf(const std::string& path) {
    return sorvtest::fileText(path);
  }
  static void writeFile(const std::string& path, const std::string& text) {
    sorvtest::writeText(path, text);
  }
  // Writes `text` over the file in place, as an editor or an attacker
  // would, and moves its time on: the store tells a file changed in place
  // at the same size only by its time, which the file system keeps in steps
  // of a few milliseconds.
  static void changeInPlace(const std::string& path, const std::string& text) {
    const auto before = std::filesystem::last_write_time(path);
    sorvtest::writeText(path, text);
    std::filesystem::last_write_time(path, before + std::chrono::seconds(2));
  }

 private:
  std::unique_ptr<sorvtest::TestFolder> folder_;
};
