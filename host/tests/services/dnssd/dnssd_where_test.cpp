// Where the IPP server is announced, from the address it listens on.
#include "services/dnssd/dnssd_where.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

namespace varn::sorvhost::dnssd {
namespace {

TEST(DnsSdWhereTest, LoopbackIsAnnouncedNowhereAndTheAnyAddressEverywhere) {
  int interface = 0;
  int family = 0;
  for (const char* loopback : {"127.0.0.1", "127.8.9.10", "::1"}) {
    const auto why = announceWhere(loopback, interface, family);
    ASSERT_TRUE(why.has_value()) << loopback;
    EXPECT_NE(why->find("loopback"), std::string::npos) << *why;
  }
  EXPECT_FALSE(announceWhere("0.0.0.0", interface, family).has_value());
  EXPECT_EQ(interface, -1);
  EXPECT_EQ(family, AF_INET);
  EXPECT_FALSE(announceWhere("::", interface, family).has_value());
  EXPECT_EQ(interface, -1);
  EXPECT_EQ(family, 0);
  // 192.0.2.0/24 is for documentation: no interface of a test machine has
  // it.
  EXPECT_TRUE(announceWhere("192.0.2.7", interface, family).has_value());
  EXPECT_TRUE(announceWhere("printer.local", interface, family).has_value());
}

}  // namespace
}  // namespace varn::sorvhost::dnssd
