// A fresh in-memory store and the built-in catalogue for each test, and a
// folder of its own for the store's file.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "fault/fault.h"
#include "support/file_text.h"
#include "support/test_folder.h"
#include "velk/velk.h"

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

 private:
  std::unique_ptr<sorvtest::TestFolder> folder_;
};
