#include <cstring>

#include "ip_tables.hpp"

namespace qnl_platform {

namespace {

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_bytes(std::string& out, const std::array<std::uint8_t, 16>& a, std::size_t n) {
  out.append(reinterpret_cast<const char*>(a.data()), n);
}

}  // namespace

std::uint32_t port_field(std::uint16_t port) { return static_cast<std::uint32_t>(((port & 0xFF) << 8) | (port >> 8)); }

std::string encode_tcp_table(std::uint32_t family, const std::vector<TableRow>& rows,
                             std::optional<std::uint32_t> entries) {
  std::string out;
  put32(out, entries.value_or(static_cast<std::uint32_t>(rows.size())));
  for (const auto& r : rows) {
    if (family == iphlp::kAfInet) {
      put32(out, r.state);
      put_bytes(out, r.local, 4);
      put32(out, r.local_port);
      put_bytes(out, r.remote, 4);
      put32(out, r.remote_port);
      put32(out, r.pid);
    } else {
      put_bytes(out, r.local, 16);
      put32(out, 0);  // scope id
      put32(out, r.local_port);
      put_bytes(out, r.remote, 16);
      put32(out, 0);
      put32(out, r.remote_port);
      put32(out, r.state);
      put32(out, r.pid);
    }
  }
  return out;
}

std::string encode_udp_table(std::uint32_t family, const std::vector<TableRow>& rows,
                             std::optional<std::uint32_t> entries) {
  std::string out;
  put32(out, entries.value_or(static_cast<std::uint32_t>(rows.size())));
  for (const auto& r : rows) {
    if (family == iphlp::kAfInet) {
      put_bytes(out, r.local, 4);
      put32(out, r.local_port);
      put32(out, r.pid);
    } else {
      put_bytes(out, r.local, 16);
      put32(out, 0);
      put32(out, r.local_port);
      put32(out, r.pid);
    }
  }
  return out;
}

}  // namespace qnl_platform
