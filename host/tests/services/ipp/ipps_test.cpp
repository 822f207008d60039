// ipps: the TLS versions the server takes, through an OpenSSL client
// pinned to one version at a time, and the log lines failed handshakes and
// a tampered credentials folder cause.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "services/ipp/fake_printer.h"
#include "services/ipp/raw_connection.h"
#include "support/test_folder.h"

namespace varn::sorvhost::ipp::test {
namespace {

constexpr milliseconds kDeadline(10000);

// A TLS handshake with the server at exactly `version`; when it succeeds,
// the status page over it (GET /) into `page`.
bool handshake(int port, int version, std::string& page) {
  page.clear();
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return false;
  // Old versions need the lowest security level on this side.
  SSL_CTX_set_security_level(context, 0);
  SSL_CTX_set_cipher_list(context, "DEFAULT:@SECLEVEL=0");
  SSL_CTX_set_min_proto_version(context, version);
  SSL_CTX_set_max_proto_version(context, version);
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  Raw raw(port);
  bool ok = false;
  if (raw.connected()) {
    // A watchdog: a server that never answers fails the read, not the run.
    timeval patience{30, 0};
    ::setsockopt(raw.fd(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, raw.fd());
    ok = SSL_connect(ssl) == 1;
    if (ok) {
      const std::string get =
          "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
      SSL_write(ssl, get.data(), static_cast<int>(get.size()));
      char buffer[4096];
      int n;
      while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0) {
        page.append(buffer, static_cast<std::size_t>(n));
      }
    }
    SSL_free(ssl);
  }
  ERR_clear_error();
  SSL_CTX_free(context);
  return ok;
}

IppServerConfig withCredentials(const sorvtest::TestFolder& folder) {
  IppServerConfig config;
  config.stateDir = (folder.path() / "ipp-server").string();
  return config;
}

TEST(IppsTest, OnlyTls12AndLaterAreTaken) {
  struct Case {
    const char* what;
    int version;
    bool taken;
  };
  sorvtest::TestFolder folder("sorv-ipps-versions");
  FakePrinter printer(withCredentials(folder));
  ASSERT_TRUE(printer.server().encrypted());
  for (const Case& c : std::vector<Case>{{"TLS 1.0", TLS1_VERSION, false},
                                         {"TLS 1.1", TLS1_1_VERSION, false},
                                         {"TLS 1.2", TLS1_2_VERSION, true},
                                         {"TLS 1.3", TLS1_3_VERSION, true}}) {
    std::string page;
    EXPECT_EQ(handshake(printer.port(), c.version, page), c.taken) << c.what;
    if (c.taken) {
      EXPECT_TRUE(hasStatus(page, "200")) << c.what << ": " << page;
      EXPECT_NE(page.find("printer-location: Room 12\n"), std::string::npos)
          << c.what;
    }
  }
}

// The events a line of `pattern` counts: 1, or N for "(N times".
std::size_t counted(const std::vector<std::string>& notes,
                    const std::string& pattern, std::size_t& lines) {
  std::size_t total = 0;
  lines = 0;
  const std::regex times(R"(\((\d+) times)");
  for (const std::string& note : notes) {
    if (note.find(pattern) == std::string::npos) continue;
    ++lines;
    std::smatch match;
    total += std::regex_search(note, match, times) ? std::stoul(match[1]) : 1;
  }
  return total;
}

TEST(IppsTest, AFloodOfFailedHandshakesIsReportedAtMostOnceASecond) {
  sorvtest::TestFolder folder("sorv-ipps-flood");
  FakePrinter printer(withCredentials(folder));
  constexpr std::size_t kTries = 40;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < kTries; ++i) {
    std::string page;
    ASSERT_FALSE(handshake(printer.port(), TLS1_VERSION, page)) << i;
  }
  std::size_t lines = 0;
  EXPECT_TRUE(eventually([&] {
    return counted(printer.notes(), "TLS handshake from 127.0.0.1 failed",
                   lines) == kTries;
  })) << lines;
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start)
          .count();
  EXPECT_LE(lines, static_cast<std::size_t>(seconds) + 2);
}

TEST(IppsTest, AFolderTamperedAfterTheStartNeitherStopsIppsNorFloodsTheLog) {
  namespace fs = std::filesystem;
  sorvtest::TestFolder folder("sorv-ipps-tamper");
  const IppServerConfig config = withCredentials(folder);
  FakePrinter printer(config);
  ASSERT_TRUE(printer.server().encrypted());
  const std::size_t before = printer.notes().size();
  // The key replaced by a FIFO and the certificate by a link.
  const fs::path dir = config.stateDir;
  fs::remove(dir / "localhost.key");
  ASSERT_EQ(::mkfifo((dir / "localhost.key").c_str(), 0600), 0);
  fs::rename(dir / "localhost.crt", folder.path() / "moved.crt");
  fs::create_symlink(folder.path() / "moved.crt", dir / "localhost.crt");
  for (int i = 0; i < 20; ++i) {
    std::string page;
    EXPECT_TRUE(handshake(printer.port(), TLS1_2_VERSION, page)) << i;
  }
  const std::vector<std::string> notes = printer.notes();
  EXPECT_EQ(notes.size(), before)
      << (notes.empty() ? std::string() : notes.back());
}

}  // namespace
}  // namespace varn::sorvhost::ipp::test
