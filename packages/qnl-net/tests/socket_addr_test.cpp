#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qnl_net/socket_addr.hpp"

namespace {

using qnl_net::parse_socket_addr;

TEST(SocketAddr, ParsesAndPrintsBackTheCanonicalForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"127.0.0.1:3334", "127.0.0.1:3334"},
      {"0.0.0.0:0", "0.0.0.0:0"},
      {"[::1]:3334", "[::1]:3334"},
      {"[0:0:0:0:0:0:0:1]:80", "[::1]:80"},
      {"[2001:DB8:0:0:1:0:0:1]:443", "[2001:db8::1:0:0:1]:443"},
      {"[fe80::1%2]:8080", "[fe80::1%2]:8080"},
      {"[::ffff:192.0.2.1]:1", "[::ffff:192.0.2.1]:1"},
      {"[1:0:0:2:0:0:0:3]:65535", "[1:0:0:2::3]:65535"},
  };
  for (const auto& [text, canonical] : cases) {
    auto addr = parse_socket_addr(text);
    ASSERT_TRUE(addr) << text;
    EXPECT_EQ(to_string(*addr), canonical);
  }
}

TEST(SocketAddr, RefusesWhatIsNotAnAddressAndPort) {
  for (const char* text : {"localhost:3334", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:+1",
                           "127.0.0.01:80", "127.0.0:80", "256.0.0.1:80", "::1:80", "[::1]", "[::1]:x",
                           "[::1%eth0]:80", "[127.0.0.1]:80", "", ":80", " 127.0.0.1:80"}) {
    auto addr = parse_socket_addr(text);
    EXPECT_FALSE(addr) << text;
    if (!addr) {
      EXPECT_EQ(to_string(addr.error()), "invalid socket address syntax");
    }
  }
}

TEST(SocketAddr, IpAddresses) {
  auto v4 = qnl_net::parse_ip_addr("127.0.0.1");
  ASSERT_TRUE(v4);
  EXPECT_EQ(std::get<qnl_net::Ipv4Addr>(*v4).octets, (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
  auto v6 = qnl_net::parse_ip_addr("::");
  ASSERT_TRUE(v6);
  EXPECT_EQ(to_string(*v6), "::");
  EXPECT_FALSE(qnl_net::parse_ip_addr("localhost"));
}

}  // namespace
