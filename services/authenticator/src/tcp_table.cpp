#include "tcp_table.hpp"

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>

namespace authenticator::tcp_table {

namespace {

template <class Int>
bool parse_number(std::string_view text, Int& out, int base) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// Each 32-bit word as the kernel printed it from memory, so its bytes in host order are the
// address bytes in network order.
bool parse_kernel_endpoint(std::string_view text, bool v6, Endpoint& out) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  auto addr = text.substr(0, colon);
  if (addr.size() != (v6 ? 32u : 8u)) return false;
  for (std::size_t w = 0; w < addr.size() / 8; ++w) {
    std::uint32_t word = 0;
    if (!parse_number(addr.substr(w * 8, 8), word, 16)) return false;
    std::memcpy(out.addr.data() + w * 4, &word, 4);
  }
  std::uint32_t port = 0;
  if (!parse_number(text.substr(colon + 1), port, 16) || port > 0xFFFF) return false;
  out.port = static_cast<std::uint16_t>(port);
  out.v6 = v6;
  return true;
}

}  // namespace

Endpoint endpoint_of(const qnl_net::SocketAddr& addr) {
  Endpoint e;
  e.port = addr.port;
  if (const auto* v4 = std::get_if<qnl_net::Ipv4Addr>(&addr.ip)) {
    std::memcpy(e.addr.data(), v4->octets.data(), 4);
    return e;
  }
  const auto& seg = std::get<qnl_net::Ipv6Addr>(addr.ip).segments;
  for (std::size_t i = 0; i < 8; ++i) {
    e.addr[2 * i] = static_cast<std::uint8_t>(seg[i] >> 8);
    e.addr[2 * i + 1] = static_cast<std::uint8_t>(seg[i] & 0xFF);
  }
  e.v6 = true;
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(e.addr.data(), kMapped, 12) == 0) {
    std::memmove(e.addr.data(), e.addr.data() + 12, 4);
    std::memset(e.addr.data() + 4, 0, 12);
    e.v6 = false;
  }
  return e;
}

bool same_address(const Endpoint& a, const Endpoint& b) {
  return a.v6 == b.v6 && std::memcmp(a.addr.data(), b.addr.data(), a.v6 ? 16 : 4) == 0;
}

bool same_endpoint(const Endpoint& a, const Endpoint& b) { return a.port == b.port && same_address(a, b); }

bool is_unspecified(const Endpoint& e) {
  for (std::size_t i = 0; i < (e.v6 ? 16u : 4u); ++i) {
    if (e.addr[i] != 0) return false;
  }
  return true;
}

bool is_loopback(const Endpoint& e) {
  if (!e.v6) return e.addr[0] == 127;
  for (std::size_t i = 0; i < 15; ++i) {
    if (e.addr[i] != 0) return false;
  }
  return e.addr[15] == 1;
}

std::vector<Row> read_rows(const std::filesystem::path& table, bool v6) {
  std::vector<Row> out;
  std::ifstream in(table);
  if (!in) return out;
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    Row row;
    if (!parse_kernel_endpoint(local, v6, row.local) || !parse_kernel_endpoint(remote, v6, row.remote)) continue;
    std::uint32_t st = 0;
    if (!parse_number(state, st, 16) || st > 0xFF) continue;
    row.state = static_cast<std::uint8_t>(st);
    if (!parse_number(uid, row.uid, 10) || !parse_number(inode, row.inode, 10)) continue;
    out.push_back(row);
  }
  return out;
}

}  // namespace authenticator::tcp_table
