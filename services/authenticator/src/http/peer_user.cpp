#include "authenticator/http/peer_user.hpp"

#include <unistd.h>

#include "../tcp_table.hpp"
#include "qnl_net/socket_addr.hpp"

namespace authenticator {

namespace {

using tcp_table::Endpoint;

std::optional<Endpoint> peer_endpoint(std::string_view peer) {
  auto parsed = qnl_net::parse_socket_addr(peer);
  if (!parsed) return std::nullopt;
  return tcp_table::endpoint_of(*parsed);
}

// The kernel's own tables, which socket diagnostics can be asked about instead of being read whole.
const std::filesystem::path kSystemTables = "/proc/net";

std::optional<std::uint32_t> find_owner(const std::filesystem::path& tables_dir, const Endpoint& peer,
                                        std::uint16_t local_port, const std::optional<qnl_net::IpAddr>& local_ip) {
  std::optional<std::vector<tcp_table::Row>> rows;
  if (tables_dir == kSystemTables) {
    // The peer's socket's remote end is ours; its address is known when we listen on one.
    Endpoint ours;
    if (local_ip) ours = tcp_table::endpoint_of(qnl_net::SocketAddr{*local_ip, local_port});
    ours.port = local_port;
    rows = tcp_table::diag_rows(peer, ours);
  }
  if (!rows) rows = tcp_table::read_rows(tables_dir / (peer.v6 ? "tcp6" : "tcp"), peer.v6);
  for (const auto& row : *rows) {
    if (tcp_table::same_endpoint(row.local, peer) && row.remote.port == local_port) return row.uid;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> tcp_peer_uid(std::string_view peer, std::uint16_t local_port,
                                          const std::filesystem::path& tables_dir,
                                          const std::optional<qnl_net::IpAddr>& local_ip) {
  auto e = peer_endpoint(peer);
  if (!e) return std::nullopt;
  return find_owner(tables_dir, *e, local_port, local_ip);
}

bool peer_is_same_user(std::string_view peer, std::uint16_t local_port, const std::filesystem::path& tables_dir,
                       const std::optional<qnl_net::IpAddr>& local_ip) {
  auto e = peer_endpoint(peer);
  if (!e) return false;
  auto owner = find_owner(tables_dir, *e, local_port, local_ip);
  if (!owner) return !tcp_table::is_loopback(*e);
  return *owner == static_cast<std::uint32_t>(::geteuid());
}

}  // namespace authenticator
