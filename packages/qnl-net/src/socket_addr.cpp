#include "qnl_net/socket_addr.hpp"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace qnl_net {
namespace {

bool parse_decimal(std::string_view s, std::uint64_t max, std::uint64_t& out) {
  if (s.empty() || s.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > max) return false;
  out = v;
  return true;
}

std::expected<Ipv4Addr, AddrParseError> parse_v4(std::string_view text) {
  Ipv4Addr out;
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    auto dot = text.find('.', start);
    if ((i < 3) != (dot != std::string_view::npos)) return std::unexpected(AddrParseError::Ip);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::uint64_t v = 0;
    if (part.size() > 3 || (part.size() > 1 && part[0] == '0') || !parse_decimal(part, 255, v)) {
      return std::unexpected(AddrParseError::Ip);
    }
    out.octets[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
    start = dot + 1;
  }
  return out;
}

std::expected<Ipv6Addr, AddrParseError> parse_v6(std::string_view text) {
  // inet_pton takes the standard forms, the embedded IPv4 tail included.
  if (text.size() > 45) return std::unexpected(AddrParseError::Ip);
  std::string s(text);
  unsigned char bytes[16];
  if (inet_pton(AF_INET6, s.c_str(), bytes) != 1) return std::unexpected(AddrParseError::Ip);
  Ipv6Addr out;
  for (std::size_t i = 0; i < 8; ++i) {
    out.segments[i] = static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  }
  return out;
}

}  // namespace

std::string to_string(AddrParseError error) {
  return error == AddrParseError::Socket ? "invalid socket address syntax" : "invalid IP address syntax";
}

std::expected<IpAddr, AddrParseError> parse_ip_addr(std::string_view text) {
  if (auto v4 = parse_v4(text)) return IpAddr(*v4);
  if (auto v6 = parse_v6(text)) return IpAddr(*v6);
  return std::unexpected(AddrParseError::Ip);
}

std::expected<SocketAddr, AddrParseError> parse_socket_addr(std::string_view text) {
  const auto fail = std::unexpected(AddrParseError::Socket);
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return fail;
  std::uint64_t port = 0;
  if (!parse_decimal(text.substr(colon + 1), 65535, port)) return fail;
  std::string_view host = text.substr(0, colon);
  SocketAddr out;
  out.port = static_cast<std::uint16_t>(port);
  if (!host.empty() && host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return fail;
    host = host.substr(1, host.size() - 2);
    if (auto pct = host.find('%'); pct != std::string_view::npos) {
      std::uint64_t scope = 0;
      if (!parse_decimal(host.substr(pct + 1), 0xFFFFFFFFu, scope)) return fail;
      out.scope_id = static_cast<std::uint32_t>(scope);
      host = host.substr(0, pct);
    }
    auto v6 = parse_v6(host);
    if (!v6) return fail;
    out.ip = *v6;
    return out;
  }
  auto v4 = parse_v4(host);
  if (!v4) return fail;
  out.ip = *v4;
  return out;
}

std::string to_string(const IpAddr& ip) {
  if (const auto* v4 = std::get_if<Ipv4Addr>(&ip)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", v4->octets[0], v4->octets[1], v4->octets[2], v4->octets[3]);
    return buf;
  }
  const auto& seg = std::get<Ipv6Addr>(ip).segments;
  const bool mapped = seg[0] == 0 && seg[1] == 0 && seg[2] == 0 && seg[3] == 0 && seg[4] == 0 && seg[5] == 0xFFFF;
  if (mapped) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "::ffff:%u.%u.%u.%u", seg[6] >> 8, seg[6] & 0xFF, seg[7] >> 8, seg[7] & 0xFF);
    return buf;
  }
  // The first longest run of two or more zero segments becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && seg[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(seg[static_cast<std::size_t>(i)]));
    out += buf;
  }
  return out;
}

std::string to_string(const SocketAddr& addr) {
  if (std::holds_alternative<Ipv4Addr>(addr.ip)) return to_string(addr.ip) + ":" + std::to_string(addr.port);
  std::string out = "[" + to_string(addr.ip);
  if (addr.scope_id != 0) out += "%" + std::to_string(addr.scope_id);
  return out + "]:" + std::to_string(addr.port);
}

}  // namespace qnl_net
