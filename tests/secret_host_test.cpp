// Secrets through the host program: the built sorv-host runs as a separate
// process, with every trace record on (--trace 3), on scripts that store,
// refuse and read SNMPv3 passwords. Nothing it prints, on standard output,
// standard error or its terminal, holds a password, its base64 form or its
// hashed key; the store's file holds the key and never the password.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "support/base64.h"
#include "support/hashed_key.h"
#include "support/machine_paths.h"
#include "support/test_folder.h"

namespace {

namespace fs = std::filesystem;
using varn::sorvhost::test::ProcessResult;

const std::string kPassword = "Sentinel-Pa55word-Hq4w";
const std::string kOther = "Other-Sentinel-9vTk";
const std::string kShortPassword = "Sh0rt!y";

std::vector<std::string> secrets() {
  return {kPassword,
          sorvtest::base64Encode(kPassword),
          sorvtest::hashedKey(kPassword),
          kOther,
          sorvtest::base64Encode(kOther),
          sorvtest::hashedKey(kOther),
          kShortPassword,
          sorvtest::base64Encode(kShortPassword)};
}

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The host writes the server's web descriptors on every run, on Windows into
// the machine's own C:\varn\... folder.
class SecretHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SORV_SKIP_UNLESS_MACHINE_PATHS();
    folder_ = std::make_unique<sorvtest::TestFolder>("secret-host");
    work_ = folder_->path();
  }
  void TearDown() override { folder_.reset(); }

  std::string hostPath() const {
    return varn::sorvhost::test::selfDirectory() + HOST_FILE_NAME;
  }

  // Runs a script with every trace record on.
  ProcessResult run(const std::string& script) {
    return varn::sorvhost::test::runProcess(
        hostPath(), {"--data", "data", "--trace", "3"}, work_.string(), script);
  }

  static void expectNoSecret(const ProcessResult& result) {
    for (const auto& secret : secrets()) {
      EXPECT_EQ(result.out.find(secret), std::string::npos)
          << "standard output shows a secret:\n"
          << result.out;
      EXPECT_EQ(result.err.find(secret), std::string::npos)
          << "standard error shows a secret:\n"
          << result.err;
      EXPECT_EQ(result.terminal.find(secret), std::string::npos)
          << "the terminal shows a secret:\n"
          << result.terminal;
    }
  }

  std::unique_ptr<sorvtest::TestFolder> folder_;
  fs::path work_;
};

TEST_F(SecretHostTest, NothingPrintedHoldsASecret) {
  // In order, on one data folder: passwords stored (one given in quotes)
  // and read back; one under a key that the catalogue does not list, and
  // one too short, each refused (a script stops at its first failure); then
  // all read back in a later run.
  const struct {
    std::string script;
    bool succeeds;
  } runs[] = {
      {"register alice\n"
       "set ATTR_SNMP_ADMIN_PASSWORD=" +
           kPassword +
           "\n"
           "set \"ATTR_SNMP_CUSTOMER_PASSWORD=" +
           kOther +
           "\" ATTR_SNMP_SYS_NAME=printer\n"
           "get ATTR_SNMP_ADMIN_PASSWORD ATTR_SNMP_CUSTOMER_PASSWORD "
           "ATTR_SNMP_SYS_NAME\n",
       true},
      {"set X_ATTR_SNMP_ADMIN_PASSWORD=" + kPassword + "\n", false},
      {"set ATTR_SNMP_CUSTOMER_PASSWORD=" + kShortPassword + "\n", false},
      // The key that the catalogue does not list is refused here too.
      {"get ATTR_SNMP_ADMIN_PASSWORD ATTR_SNMP_CUSTOMER_PASSWORD "
       "X_ATTR_SNMP_ADMIN_PASSWORD\n",
       false},
  };
  for (const auto& each : runs) {
    SCOPED_TRACE(each.script);
    const ProcessResult result = run(each.script);
    EXPECT_EQ(result.exitCode == 0, each.succeeds) << result.err;
    // The trace records are there, so their silence about secrets counts.
    EXPECT_NE(result.err.find("[SORV]"), std::string::npos) << result.err;
    expectNoSecret(result);
  }

  const std::string store = fileText(work_ / "data" / "settings.store");
  EXPECT_NE(store.find(sorvtest::hashedKey(kPassword)), std::string::npos);
  EXPECT_NE(store.find(sorvtest::hashedKey(kOther)), std::string::npos);
  for (const auto& password : {kPassword, kOther, kShortPassword}) {
    EXPECT_EQ(store.find(password), std::string::npos);
    EXPECT_EQ(store.find(sorvtest::base64Encode(password)), std::string::npos);
  }
}

TEST_F(SecretHostTest, APasswordTypedAtTheTerminalIsNotShown) {
#if defined(_WIN32)
  GTEST_SKIP() << "the host's terminal is a pseudo-terminal, which the "
                  "Windows build cannot give it";
#else
  const ProcessResult typed = varn::sorvhost::test::runWithTerminal(
      hostPath(), {"--data", "data", "--trace", "3"}, work_.string(),
      "set ATTR_SNMP_ADMIN_PASSWORD\nget ATTR_SNMP_ADMIN_PASSWORD\n",
      {"Password for ATTR_SNMP_ADMIN_PASSWORD: ", "The same again: "},
      kPassword);
  ASSERT_EQ(typed.exitCode, 0) << typed.err << typed.terminal;
  EXPECT_NE(typed.terminal.find("The same again: "), std::string::npos)
      << typed.terminal;
  expectNoSecret(typed);
#endif
}

}  // namespace
