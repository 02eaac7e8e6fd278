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
                                        std::uint16_t local_port) {
  std::optional<std::vector<tcp_table::Row>> rows;
  if (tables_dir == kSystemTables) rows = tcp_table::diag_rows(peer, local_port);
  if (!rows) rows = tcp_table::read_rows(tables_dir / (peer.v6 ? "tcp6" : "tcp"), peer.v6);
  for (const auto& row : *rows) {
    if (tcp_table::same_endpoint(row.local, peer) && row.remote.port == local_port) return row.uid;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> tcp_peer_uid(std::string_view peer, std::uint16_t local_port,
                                          const std::filesystem::path& tables_dir) {
  auto e = peer_endpoint(peer);
  if (!e) return std::nullopt;
  return find_owner(tables_dir, *e, local_port);
}

bool peer_is_same_user(std::string_view peer, std::uint16_t local_port, const std::filesystem::path& tables_dir) {
  auto e = peer_endpoint(peer);
  if (!e) return false;
  auto owner = find_owner(tables_dir, *e, local_port);
  if (!owner) return !tcp_table::is_loopback(*e);
  return *owner == static_cast<std::uint32_t>(::geteuid());
}

}  // namespace authenticator
