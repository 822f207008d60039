// The words of a failed bind, and the UDP probes.
#include "services/bind_error.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varn::sorvhost {
namespace {

// The first test fixes the exact message for each errno, including the capability hint that
// depends on the port, and an errno without words of its own, which falls back to strerror. The
// second runs the UDP probes against real sockets: it takes a free port, holds it, and lets it go
// again.
TEST(BindErrorTest, EachCaseHasItsWords) {
  struct Case {
    int error;
    int port;
    const char* said;
  };
  const Case cases[] = {
      {EADDRINUSE, 1161,
       "cannot listen on 127.0.0.1 UDP port 1161: the port is in use"},
      {EADDRNOTAVAIL, 1161,
       "cannot listen on 127.0.0.1 UDP port 1161: the address is not "
       "available on this machine"},
      {EACCES, 161,
       "cannot listen on 127.0.0.1 UDP port 161: permission denied (ports "
       "below 1024 need CAP_NET_BIND_SERVICE: run as root or give it the "
       "capability, as the systemd unit's "
       "AmbientCapabilities=CAP_NET_BIND_SERVICE does)"},
      // No port below 1024: no hint that would mislead.
      {EACCES, 8631,
       "cannot listen on 127.0.0.1 UDP port 8631: permission denied"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bindFailure(c.error, "127.0.0.1", "UDP", c.port), c.said);
  }
  EXPECT_EQ(bindFailure(ENOBUFS, "::1", "TCP", 5357),
            std::string("cannot listen on ::1 TCP port 5357: ") +
                std::strerror(ENOBUFS));
}

TEST(BindErrorTest, AFreePortBindsAndAHeldOneIsInUse) {
  std::string error;
  // The port comes back unbound, so the test can bind it itself. A result of 0 means failure, with
  // the reason in error.
  const std::int32_t port = freeUdpPort("127.0.0.1", error);
  ASSERT_GT(port, 0) << error;
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address),
            0)
      << std::strerror(errno);
  // The socket above still holds the port here. Once it is closed the same probe must give 0, so
  // the order of these lines matters.
  EXPECT_EQ(udpBindError("127.0.0.1", port), EADDRINUSE);
  ::close(fd);
  EXPECT_EQ(udpBindError("127.0.0.1", port), 0);
  EXPECT_EQ(udpBindError("192.0.2.1", port), EADDRNOTAVAIL);
  // Text that is no address gives the same errno as an address the machine lacks.
  EXPECT_EQ(udpBindError("not an address", port), EADDRNOTAVAIL);
  EXPECT_EQ(freeUdpPort("192.0.2.1", error), 0);
  EXPECT_NE(error.find("the address is not available"), std::string::npos)
      << error;
}

}  // namespace
}  // namespace varn::sorvhost
