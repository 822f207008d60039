// A fresh in-memory store and the built-in catalogue for each test, and a
// folder of its own for the store's file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fault/fault.h"
#include "velk/velk.h"

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velk::useMemory();
    velk::resetKeyTypes();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ =
        std::filesystem::temp_directory_path() /
        (std::string("velk-") + info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    varn::fault::stop();
    velk::useMemory();
    velk::resetKeyTypes();
    std::filesystem::remove_all(folder_);
  }

  std::string file(const std::string& name = "store.txt") const {
    return (folder_ / name).string();
  }
  static std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }

 private:
  std::filesystem::path folder_;
};
