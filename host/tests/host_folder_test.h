// The fixture of the tests that run the built host as a process: a folder of
// the test's own, with the data folder "data" in it. Every run of the host
// writes the server's web descriptors, on Windows into the machine's own
// C:\varn\... folder, so these tests need the machine's paths.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "process.h"
#include "support/file_text.h"
#include "support/machine_paths.h"
#include "support/test_folder.h"

namespace varn::sorvhost::test {

using sorvtest::fileText;

// Sets an environment variable for the programs that a test starts, and
// takes it away again.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
#if defined(_WIN32)
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
  }
  ~ScopedVariable() {
#if defined(_WIN32)
    _putenv_s(name_, "");
#else
    unsetenv(name_);
#endif
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
};

class HostFolderTest : public ::testing::Test {
 protected:
  // `prefix` starts the name of the test's folder.
  explicit HostFolderTest(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    SORV_SKIP_UNLESS_MACHINE_PATHS();
    folder_ = std::make_unique<sorvtest::TestFolder>(prefix_);
    work_ = folder_->path();
  }
  void TearDown() override { folder_.reset(); }

  // The built host program.
  static std::string hostPath() { return selfDirectory() + HOST_FILE_NAME; }

  // Runs the host with `args` after "--data data", `input` on its stdin.
  ProcessResult host(std::vector<std::string> args,
                     const std::string& input = std::string()) {
    args.insert(args.begin(), {"--data", "data"});
    return runProcess(hostPath(), args, work_.string(), input);
  }

  std::filesystem::path data() const { return work_ / "data"; }

  // Where the server's web application lands.
  std::filesystem::path webInf() const {
#if defined(_WIN32)
    return std::filesystem::path(
        "C:\\varn\\web\\base\\webapps\\StableWSDiscoveryEndpoint\\WEB-INF");
#else
    return data() /
           "drives/c/varn/web/base/webapps/StableWSDiscoveryEndpoint/"
           "WEB-INF";
#endif
  }

  std::unique_ptr<sorvtest::TestFolder> folder_;
  std::filesystem::path work_;

 private:
  std::string prefix_;
};

}  // namespace varn::sorvhost::test
