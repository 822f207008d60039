// Debian's ipptool against the IPP server: its own
// get-printer-attributes.test, the tree's set-then-read-back test file, and
// a set without credentials. Results are read from ipptool's [PASS] and
// [FAIL] lines, since its exit status ignores failures inside files that a
// test file INCLUDEs.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "services/ipp/fake_printer.h"
#include "support/test_folder.h"

namespace varn::sorvhost::ipp::test {
namespace {

using varn::sorvhost::test::ProcessResult;
using varn::sorvhost::test::runProcess;

struct Outcome {
  int passed = 0;
  int failed = 0;
  std::string output;
};

std::string testFile(const std::string& name) {
  return std::string(IPP_TEST_FILES) + "/" + name;
}

// Runs ipptool -t on `file` against `uri` with `defines` (NAME=VALUE), with
// a home of its own (where libcups keeps the certificates it has seen).
// `options` go before the others (-C: chunked requests).
Outcome ipptool(const std::string& uri, const std::string& file,
                const std::vector<std::string>& defines = {},
                const std::vector<std::string>& options = {}) {
  sorvtest::TestFolder folder("sorv-ipptool");
  std::vector<std::string> args = {"HOME=" + folder.path().string(),
                                   IPPTOOL_PROGRAM};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("-t");
  for (const std::string& define : defines) {
    args.push_back("-d");
    args.push_back(define);
  }
  args.push_back(uri);
  args.push_back(file);
  const ProcessResult result =
      runProcess("/usr/bin/env", args, folder.path().string(), "");
  Outcome outcome;
  outcome.output = result.out + result.err;
  const std::regex pass(R"(\[PASS\])"), fail(R"(\[FAIL\])");
  outcome.passed = static_cast<int>(std::distance(
      std::sregex_iterator(outcome.output.begin(), outcome.output.end(), pass),
      std::sregex_iterator()));
  outcome.failed = static_cast<int>(std::distance(
      std::sregex_iterator(outcome.output.begin(), outcome.output.end(), fail),
      std::sregex_iterator()));
  return outcome;
}

TEST(IpptoolTest, GetPrinterAttributesTestPasses) {
  FakePrinter printer;
  const Outcome outcome =
      ipptool(printer.uri(), IPPTOOL_GET_PRINTER_ATTRIBUTES);
  EXPECT_EQ(outcome.failed, 0) << outcome.output;
  EXPECT_EQ(outcome.passed, 1) << outcome.output;
}

TEST(IpptoolTest, ThreeChunkedRequestsOnOneConnectionPass) {
  // ipptool sends every request of a file on one connection; with -C their
  // bodies are chunked.
  sorvtest::TestFolder folder("sorv-ipptool-chunked");
  std::ifstream one(IPPTOOL_GET_PRINTER_ATTRIBUTES);
  const std::string test((std::istreambuf_iterator<char>(one)),
                         std::istreambuf_iterator<char>());
  ASSERT_FALSE(test.empty());
  const std::string file = (folder.path() / "three.test").string();
  std::ofstream(file) << test << "\n" << test << "\n" << test;
  FakePrinter printer;
  const Outcome outcome = ipptool(printer.uri(), file, {}, {"-C"});
  EXPECT_EQ(outcome.failed, 0) << outcome.output;
  EXPECT_EQ(outcome.passed, 3) << outcome.output;
}

TEST(IpptoolTest, GetPrinterAttributesTestPassesOverIpps) {
  sorvtest::TestFolder folder("sorv-ipps");
  IppServerConfig config;
  config.stateDir = (folder.path() / "ipp-server").string();
  FakePrinter printer(config);
  ASSERT_TRUE(printer.server().encrypted());
  std::string uri = printer.uri();
  uri.replace(0, 3, "ipps");
  const Outcome outcome = ipptool(uri, IPPTOOL_GET_PRINTER_ATTRIBUTES);
  EXPECT_EQ(outcome.failed, 0) << outcome.output;
  EXPECT_EQ(outcome.passed, 1) << outcome.output;
}

TEST(IpptoolTest, SetThenReadBackPassesWithTheAdminsCredentials) {
  FakePrinter printer;
  std::string uri = printer.uri();
  uri.insert(6, std::string("admin:") + kAdminPassword + "@");
  const Outcome outcome = ipptool(
      uri, testFile("set-then-read-back.test"),
      {"location=Hall B, desk 4", "info=Mono laser, ground floor", "copies=3"});
  EXPECT_EQ(outcome.failed, 0) << outcome.output;
  EXPECT_EQ(outcome.passed, 2) << outcome.output;
  std::lock_guard<std::mutex> lock(printer.store().mutex);
  EXPECT_EQ(printer.store().location, "Hall B, desk 4");
  EXPECT_EQ(printer.store().info, "Mono laser, ground floor");
  EXPECT_EQ(printer.store().integers["copies-default"], 3);
}

// The same file without the admin's credentials: libcups reports the
// printer's HTTP 401 as client-error-not-authenticated, and ipptool stops
// at that first failure.
Outcome setWithout(FakePrinter& printer, const std::string& credentials) {
  std::string uri = printer.uri();
  uri.insert(6, credentials);
  return ipptool(uri, testFile("set-then-read-back.test"),
                 {"location=Broom cupboard", "info=Out of order", "copies=9"});
}

void expectRefused(const Outcome& outcome, const std::string& what) {
  EXPECT_EQ(outcome.passed, 0) << what << "\n" << outcome.output;
  EXPECT_EQ(outcome.failed, 1) << what << "\n" << outcome.output;
  EXPECT_NE(outcome.output.find("status-code = client-error-not-authenticated"),
            std::string::npos)
      << what << "\n"
      << outcome.output;
}

TEST(IpptoolTest, ASetWithoutTheAdminsCredentialsIsRefused) {
  struct Case {
    const char* what;
    std::string credentials;  // "USER:PASSWORD@" or nothing
  };
  const std::vector<Case> cases = {
      {"no credentials", ""},
      {"a wrong password", "admin:maplesirup@"},
      {"another user with the admin's password",
       std::string("customer:") + kAdminPassword + "@"},
      {"a password too short for a key", "admin:short@"},
  };
  FakePrinter printer;
  for (const Case& c : cases)
    expectRefused(setWithout(printer, c.credentials), c.what);
  std::lock_guard<std::mutex> lock(printer.store().mutex);
  EXPECT_EQ(printer.store().location, "Room 12");
  EXPECT_EQ(printer.store().info, "Colour laser, second floor");
  EXPECT_EQ(printer.store().integers["copies-default"], 1);
  EXPECT_EQ(printer.store().applied, 0);
}

TEST(IpptoolTest, NobodyMaySetWhenNoAdminPasswordIsStored) {
  FakePrinter printer;
  int before;
  {
    std::lock_guard<std::mutex> lock(printer.store().mutex);
    printer.store().adminKey.clear();
    before = printer.store().reads;
  }
  // The next read sees the empty key, and the server holds what it read
  // before it reads again: two more reads and the server has it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(printer.store().mutex);
      if (printer.store().reads >= before + 2) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), end)
        << "the server stopped polling";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  expectRefused(
      setWithout(printer, std::string("admin:") + kAdminPassword + "@"),
      "the admin's password, none stored");
  EXPECT_EQ(printer.store().applied, 0);
}

}  // namespace
}  // namespace varn::sorvhost::ipp::test
