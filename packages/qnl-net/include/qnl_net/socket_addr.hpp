#pragma once
// IP addresses and socket addresses (address and port) in their text forms, without name lookup.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace qnl_net {

struct Ipv4Addr {
  std::array<std::uint8_t, 4> octets{};
  friend bool operator==(const Ipv4Addr&, const Ipv4Addr&) = default;
};

struct Ipv6Addr {
  std::array<std::uint16_t, 8> segments{};
  friend bool operator==(const Ipv6Addr&, const Ipv6Addr&) = default;
};

using IpAddr = std::variant<Ipv4Addr, Ipv6Addr>;

struct SocketAddr {
  IpAddr ip;
  std::uint16_t port = 0;
  std::uint32_t scope_id = 0;  // IPv6 only
  friend bool operator==(const SocketAddr&, const SocketAddr&) = default;
};

// The parser's only error: "invalid socket address syntax" / "invalid IP address syntax".
enum class AddrParseError : std::uint8_t { Socket, Ip };
std::string to_string(AddrParseError error);

// Dotted-decimal IPv4 (four decimal parts, no leading zeros) or IPv6 text.
std::expected<IpAddr, AddrParseError> parse_ip_addr(std::string_view text);
// "a.b.c.d:port" or "[ipv6]:port" / "[ipv6%scope]:port" (numeric scope).
std::expected<SocketAddr, AddrParseError> parse_socket_addr(std::string_view text);

// "127.0.0.1"; IPv6 compressed as RFC 5952 asks, IPv4-mapped addresses as "::ffff:a.b.c.d".
std::string to_string(const IpAddr& ip);
// "127.0.0.1:3334", "[::1]:3334", "[fe80::1%2]:80".
std::string to_string(const SocketAddr& addr);

}  // namespace qnl_net
