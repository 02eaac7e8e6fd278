#include "cli_config/firewall_protocol.hpp"

#include <array>

namespace cli_config {
namespace {

using Kind = FirewallProtocol::Kind;

constexpr std::array<std::pair<Kind, std::string_view>, 10> kNames = {{
    {Kind::Tcp, "tcp"},
    {Kind::Udp, "udp"},
    {Kind::Icmp, "icmp"},
    {Kind::IcmpV6, "icmpv6"},
    {Kind::Igmp, "igmp"},
    {Kind::Esp, "esp"},
    {Kind::Ah, "ah"},
    {Kind::Gre, "gre"},
    {Kind::Sctp, "sctp"},
    {Kind::All, "all"},
}};

}  // namespace

std::optional<FirewallProtocol> FirewallProtocol::parse(std::string_view text) {
  if (text.size() > 6) return std::nullopt;
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [kind, name] : kNames) {
    if (folded == name) return FirewallProtocol(kind);
  }
  return std::nullopt;
}

FirewallProtocol FirewallProtocol::from_text(std::string_view text) {
  if (auto p = parse(text)) return *p;
  return other(std::string(text));
}

std::string FirewallProtocol::fmt() const {
  for (const auto& [kind, name] : kNames) {
    if (kind == kind_) return std::string(name);
  }
  return other_;
}

}  // namespace cli_config
