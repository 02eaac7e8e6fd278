#pragma once
// Small vocabularies of the posture collectors with their text forms and parsers: firewall
// protocols (wire form = text form), Linux security modules, the TCP flag match of packet-filter
// rules and the clamp of a completion percentage.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cli_config/firewall_protocol.hpp"
#include "qnl_net/ip_wire.hpp"
#include "qnl_wire/record.hpp"

namespace qnl_posture_evidence {

// "tcp", ..., "all" (matched without regard to ASCII case), or any other text held as it is.
using FirewallProtocol = cli_config::FirewallProtocol;
// Reading never fails: a name outside the ten is held as that text.
std::expected<FirewallProtocol, std::string> parse_firewall_protocol_text(std::string_view text);
std::string format_firewall_protocol(const FirewallProtocol& p);

// A Linux security module: ten named modules, or the name as it was read.
struct LinuxSecurityModule {
  enum class Kind : std::uint8_t { Selinux, Apparmor, Smack, Tomoyo, Yama, Loadpin, Safesetid, Lockdown, BpfLsm, Landlock, Other };
  Kind kind = Kind::Selinux;
  std::string other;

  // The named module whose name equals `text` exactly.
  static std::optional<LinuxSecurityModule> match_name(std::string_view text);
  // Exact match, then the text lower-cased by the full Unicode mapping, else the open variant
  // holding `text` unchanged (blanks included).
  static LinuxSecurityModule parse(std::string_view text);
  // "selinux", ..., "landlock", or the carried text.
  std::string fmt() const;
  friend bool operator==(const LinuxSecurityModule&, const LinuxSecurityModule&) = default;
};

// The TCP flags test of a packet-filter rule: the flags that must be set, out of the flags that
// are examined. Letters F 0x01, S 0x02, R 0x04, P 0x08, A 0x10, U 0x20, E 0x40, W 0x80.
struct TcpFlagMatch {
  std::uint8_t set = 0;
  std::uint8_t mask = 0;
  // "S/SA": the letters of `set`, "/", the letters of `mask`.
  std::string fmt() const;
  // "expected '<set>/<mask>' notation, got '<text>'", "invalid set flags in '<text>': ...",
  // "invalid mask flags in '<text>': ...".
  static std::expected<TcpFlagMatch, std::string> parse(std::string_view text);
  friend bool operator==(const TcpFlagMatch&, const TcpFlagMatch&) = default;
};
// One side: letters in any order and case, repeats allowed; "unknown TCP flag letter 'X'".
std::expected<std::uint8_t, std::string> parse_tcp_flag_set(std::string_view text);
std::string fmt_tcp_flags(std::uint8_t flags);
inline std::string format_tcp_flag_match(const TcpFlagMatch& m) { return m.fmt(); }
inline std::expected<TcpFlagMatch, std::string> parse_tcp_flag_match(std::string_view text) {
  return TcpFlagMatch::parse(text);
}

// IP addresses travel as their standard text (the network library's one wire form of them).
using IpAddr = qnl_net::IpAddr;

// None for NaN and the infinities; otherwise the value kept within 0 to 100.
std::optional<double> clamp_percentage(double v);

}  // namespace qnl_posture_evidence

template <>
struct qnl_wire::Codec<qnl_posture_evidence::LinuxSecurityModule> {
  static const TypeOps& ops();
};
template <>
inline constexpr auto qnl_wire::schema<cli_config::FirewallProtocol> = qnl_wire::text_value<cli_config::FirewallProtocol>(
    &qnl_posture_evidence::parse_firewall_protocol_text, &qnl_posture_evidence::format_firewall_protocol);
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::TcpFlagMatch> = qnl_wire::text_value<qnl_posture_evidence::TcpFlagMatch>(
    &qnl_posture_evidence::parse_tcp_flag_match, &qnl_posture_evidence::format_tcp_flag_match);
