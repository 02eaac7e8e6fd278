#pragma once
// Who opened a loopback connection: the user id that owns the peer's socket, read from the
// kernel's TCP tables ("tcp" and "tcp6" under /proc/net), where the peer's end is the row whose
// local address is the request's remote address and whose remote port is ours.
//
//   auto uid = authenticator::tcp_peer_uid("127.0.0.1:53122", 3334, "/proc/net");
//   if (uid && *uid != ::geteuid()) ... refuse
//
// For the system's own tables ("/proc/net") the kernel is asked through socket diagnostics first:
// about the one socket when `local_ip`, the address the service listens on, is given and is not
// the unspecified address; otherwise about the sockets connected to `local_port`. Reading a table
// formats every socket of the machine, milliseconds on a busy one, for each new connection.
//
// Rows are "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...", addresses in the
// kernel's hex form ("0100007F:0D06"; IPv6 as four 32-bit words in host order).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "qnl_net/socket_addr.hpp"

namespace authenticator {

// The owner of the peer's socket; none when no row matches (or `peer` is no address text).
std::optional<std::uint32_t> tcp_peer_uid(std::string_view peer, std::uint16_t local_port,
                                          const std::filesystem::path& tables_dir,
                                          const std::optional<qnl_net::IpAddr>& local_ip = std::nullopt);

// Whether a request from `peer` may be served: its socket's owner is this process's user. A
// loopback peer whose socket cannot be found is refused; a peer on another machine (reachable
// only when the service was bound to a non-loopback address on purpose) is let through.
bool peer_is_same_user(std::string_view peer, std::uint16_t local_port, const std::filesystem::path& tables_dir,
                       const std::optional<qnl_net::IpAddr>& local_ip = std::nullopt);

}  // namespace authenticator
