#pragma once
// The protocol of a firewall rule in the host posture records: ten named protocols, or any other
// text kept as it was read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cli_config {

class FirewallProtocol {
 public:
  enum class Kind : std::uint8_t { Tcp, Udp, Icmp, IcmpV6, Igmp, Esp, Ah, Gre, Sctp, All, Other };

  FirewallProtocol(Kind kind = Kind::Tcp) : kind_(kind) {}  // NOLINT: implicit from a kind
  static FirewallProtocol other(std::string text) {
    FirewallProtocol p(Kind::Other);
    p.other_ = std::move(text);
    return p;
  }

  // The named protocol whose text form equals `text` with A-Z folded to a-z; never Other.
  static std::optional<FirewallProtocol> parse(std::string_view text);
  // `parse`, else Other holding the whole text unchanged. Never fails.
  static FirewallProtocol from_text(std::string_view text);
  // "tcp", "udp", "icmp", "icmpv6", "igmp", "esp", "ah", "gre", "sctp", "all", or Other's text.
  std::string fmt() const;

  Kind kind() const { return kind_; }
  // The text held by Other (empty for the named protocols).
  const std::string& other_text() const { return other_; }

  friend bool operator==(const FirewallProtocol&, const FirewallProtocol&) = default;

 private:
  Kind kind_;
  std::string other_;
};

}  // namespace cli_config
