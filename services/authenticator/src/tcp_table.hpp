#pragma once
// The kernel's TCP tables (/proc/net/tcp and tcp6), read row by row. Rows are
// "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...", addresses in the kernel's hex
// form ("0100007F:0D06"; IPv6 as four 32-bit words in host order).

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "qnl_net/socket_addr.hpp"

namespace authenticator::tcp_table {

struct Endpoint {
  std::array<std::uint8_t, 16> addr{};  // network order; IPv4 in the first four bytes
  bool v6 = false;
  std::uint16_t port = 0;
};

inline constexpr std::uint8_t kListen = 0x0A;

struct Row {
  Endpoint local;
  Endpoint remote;
  std::uint8_t state = 0;
  std::uint32_t uid = 0;
  std::uint64_t inode = 0;
};

// The endpoint of a socket address; an IPv4-mapped IPv6 address becomes its IPv4 address (the
// client of a dual-stack listener has an IPv4 socket).
Endpoint endpoint_of(const qnl_net::SocketAddr& addr);

bool same_endpoint(const Endpoint& a, const Endpoint& b);
bool same_address(const Endpoint& a, const Endpoint& b);
bool is_unspecified(const Endpoint& e);
bool is_loopback(const Endpoint& e);

// The rows of one table ("tcp": IPv4, "tcp6": IPv6); rows that do not read are skipped, a table
// that cannot be opened gives none.
std::vector<Row> read_rows(const std::filesystem::path& table, bool v6);

// The kernel's own answer for the sockets whose local end is `local` and whose remote end is
// `remote`, asked through socket diagnostics (netlink): when `remote`'s address is known the kernel
// looks the one socket up; when it is unspecified, every socket whose remote port is `remote`'s is
// reported (the kernel walks its sockets, still far cheaper than formatting them all as a table's
// text). The rows carry `local`, `remote`, `state`, `uid` and `inode`. None when the kernel cannot
// be asked (no netlink in this sandbox, for instance); then the tables are read instead.
std::optional<std::vector<Row>> diag_rows(const Endpoint& local, const Endpoint& remote);

}  // namespace authenticator::tcp_table
