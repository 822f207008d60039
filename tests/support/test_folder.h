// A folder of a test's own: made new under the system's temporary folder,
// with a name no other test, run or process on the machine can hold at the
// same time, and removed with everything in it when the test ends. Tests
// that touch files work only in one, so that two runs of the suite at once
// never see each other's files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace sorvtest {

class TestFolder {
 public:
  // Makes the folder, named after the running test (its suite and name)
  // under `prefix` and a random number. The name is claimed by creating the
  // folder, which fails when it exists, so that no two processes or tests
  // ever share it. Throws std::runtime_error when no new name can be made.
  explicit TestFolder(const std::string& prefix) {
    namespace fs = std::filesystem;
    std::string stem = prefix;
    if (const auto* info =
            ::testing::UnitTest::GetInstance()->current_test_info()) {
      stem += std::string("-") + info->test_suite_name() + "." + info->name();
    }
    for (char& c : stem) {
      if (c == '/' || c == '\\' || c == ':') c = '_';
    }
    const fs::path base = fs::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 random((static_cast<unsigned long long>(seed()) << 32) ^
                           seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path candidate = base / (stem + "-" + std::to_string(random()));
      if (fs::create_directory(candidate)) {
        path_ = candidate;
        return;
      }
    }
    throw std::runtime_error("no new test folder under " + base.string());
  }

  ~TestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace sorvtest
