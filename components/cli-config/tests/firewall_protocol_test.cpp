#include "cli_config/firewall_protocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cli_config::FirewallProtocol;
using Kind = FirewallProtocol::Kind;

TEST(FirewallProtocol, NamedProtocolsIgnoreAsciiCase) {
  const std::vector<std::pair<std::string, Kind>> cases = {
      {"tcp", Kind::Tcp},   {"TCP", Kind::Tcp},       {"Tcp", Kind::Tcp},   {"udp", Kind::Udp},
      {"icmp", Kind::Icmp}, {"ICMPv6", Kind::IcmpV6}, {"igmp", Kind::Igmp}, {"ESP", Kind::Esp},
      {"ah", Kind::Ah},     {"gre", Kind::Gre},       {"sctp", Kind::Sctp}, {"ALL", Kind::All},
  };
  for (const auto& [text, kind] : cases) {
    auto p = FirewallProtocol::parse(text);
    ASSERT_TRUE(p) << text;
    EXPECT_EQ(p->kind(), kind);
    EXPECT_EQ(FirewallProtocol::from_text(text), *p);
  }
  EXPECT_EQ(FirewallProtocol::from_text("TCP").fmt(), "tcp");
  EXPECT_EQ(FirewallProtocol(Kind::IcmpV6).fmt(), "icmpv6");
}

TEST(FirewallProtocol, AnythingElseIsKeptAsWritten) {
  for (std::string text : {" tcp", "tcp6", "6", "", "\xEF\xBD\x94\xEF\xBD\x83\xEF\xBD\x90" /* full-width tcp */,
                           "icmp v6", "TCP "}) {
    EXPECT_FALSE(FirewallProtocol::parse(text)) << text;
    auto p = FirewallProtocol::from_text(text);
    EXPECT_EQ(p.kind(), Kind::Other);
    EXPECT_EQ(p.other_text(), text);
    EXPECT_EQ(p.fmt(), text);
  }
}

}  // namespace
