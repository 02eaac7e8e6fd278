#include "authenticator/http/peer_user.hpp"

#include <unistd.h>

#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>

#include "qnl_net/socket_addr.hpp"

namespace authenticator {

namespace {

struct Endpoint {
  std::array<std::uint8_t, 16> addr{};  // network order; IPv4 in the first four bytes
  bool v6 = false;
  std::uint16_t port = 0;
};

bool parse_hex_u32(std::string_view text, std::uint32_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

// "0100007F:0D06" or the 32-digit IPv6 form: each 32-bit word as the kernel printed it from
// memory, so its bytes in host order are the address bytes in network order.
bool parse_kernel_endpoint(std::string_view text, bool v6, Endpoint& out) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  auto addr = text.substr(0, colon);
  if (addr.size() != (v6 ? 32u : 8u)) return false;
  for (std::size_t w = 0; w < addr.size() / 8; ++w) {
    std::uint32_t word = 0;
    if (!parse_hex_u32(addr.substr(w * 8, 8), word)) return false;
    std::memcpy(out.addr.data() + w * 4, &word, 4);
  }
  std::uint32_t port = 0;
  if (!parse_hex_u32(text.substr(colon + 1), port) || port > 0xFFFF) return false;
  out.port = static_cast<std::uint16_t>(port);
  out.v6 = v6;
  return true;
}

std::optional<Endpoint> peer_endpoint(std::string_view peer) {
  auto parsed = qnl_net::parse_socket_addr(peer);
  if (!parsed) return std::nullopt;
  Endpoint e;
  e.port = parsed->port;
  if (const auto* v4 = std::get_if<qnl_net::Ipv4Addr>(&parsed->ip)) {
    std::memcpy(e.addr.data(), v4->octets.data(), 4);
    return e;
  }
  const auto& seg = std::get<qnl_net::Ipv6Addr>(parsed->ip).segments;
  for (std::size_t i = 0; i < 8; ++i) {
    e.addr[2 * i] = static_cast<std::uint8_t>(seg[i] >> 8);
    e.addr[2 * i + 1] = static_cast<std::uint8_t>(seg[i] & 0xFF);
  }
  e.v6 = true;
  // An IPv4 client of a dual-stack listener: its socket is an IPv4 one.
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(e.addr.data(), kMapped, 12) == 0) {
    std::memmove(e.addr.data(), e.addr.data() + 12, 4);
    std::memset(e.addr.data() + 4, 0, 12);
    e.v6 = false;
  }
  return e;
}

bool same_endpoint(const Endpoint& a, const Endpoint& b) {
  return a.v6 == b.v6 && a.port == b.port && std::memcmp(a.addr.data(), b.addr.data(), a.v6 ? 16 : 4) == 0;
}

bool is_loopback(const Endpoint& e) {
  if (!e.v6) return e.addr[0] == 127;
  for (std::size_t i = 0; i < 15; ++i) {
    if (e.addr[i] != 0) return false;
  }
  return e.addr[15] == 1;
}

std::optional<std::uint32_t> find_owner(const std::filesystem::path& table, bool v6, const Endpoint& peer,
                                        std::uint16_t local_port) {
  std::ifstream in(table);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    Endpoint l, r;
    if (!parse_kernel_endpoint(local, v6, l) || !parse_kernel_endpoint(remote, v6, r)) continue;
    if (!same_endpoint(l, peer) || r.port != local_port) continue;
    std::uint32_t owner = 0;
    auto [end, ec] = std::from_chars(uid.data(), uid.data() + uid.size(), owner);
    if (ec != std::errc() || end != uid.data() + uid.size()) continue;
    return owner;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> tcp_peer_uid(std::string_view peer, std::uint16_t local_port,
                                          const std::filesystem::path& tables_dir) {
  auto e = peer_endpoint(peer);
  if (!e) return std::nullopt;
  return find_owner(tables_dir / (e->v6 ? "tcp6" : "tcp"), e->v6, *e, local_port);
}

bool peer_is_same_user(std::string_view peer, std::uint16_t local_port, const std::filesystem::path& tables_dir) {
  auto e = peer_endpoint(peer);
  if (!e) return false;
  auto owner = find_owner(tables_dir / (e->v6 ? "tcp6" : "tcp"), e->v6, *e, local_port);
  if (!owner) return !is_loopback(*e);
  return *owner == static_cast<std::uint32_t>(::geteuid());
}

}  // namespace authenticator
