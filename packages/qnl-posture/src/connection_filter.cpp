#include "qnl_posture/connection_filter.hpp"

#include <algorithm>
#include <tuple>

namespace qnl_posture {

namespace {

bool matches(const pe::NetworkConnection& c, const NetworkQuery::Connections& q) {
  const auto* tcp = std::get_if<0>(&c);
  const auto* udp = std::get_if<1>(&c);
  if (q.protocol && static_cast<std::size_t>(*q.protocol) != c.index()) return false;
  if (q.tcp_state && (!tcp || tcp->state != *q.tcp_state)) return false;
  auto local = tcp ? std::optional(tcp->local_port) : udp ? std::optional(udp->local_port) : std::nullopt;
  auto remote = tcp ? std::optional(tcp->remote_port) : udp ? std::optional(udp->remote_port) : std::nullopt;
  if (q.local_port && local != q.local_port) return false;
  if (q.remote_port && remote != q.remote_port) return false;
  return true;
}

// The order of a limited result: variant, then ports (TCP, UDP) or the path (Unix; none first).
bool before(const pe::NetworkConnection& a, const pe::NetworkConnection& b) {
  if (a.index() != b.index()) return a.index() < b.index();
  auto ports = [](const pe::NetworkConnection& c) {
    if (const auto* t = std::get_if<0>(&c)) return std::pair(t->local_port, t->remote_port);
    const auto& u = std::get<1>(c);
    return std::pair(u.local_port, u.remote_port);
  };
  if (a.index() != 2) return ports(a) < ports(b);
  const auto& pa = std::get<2>(a).path;
  const auto& pb = std::get<2>(b).path;
  if (!pa || !pb) return !pa && pb;
  return *pa < *pb;  // byte order; a prefix sorts first
}

}  // namespace

bool narrows(const NetworkQuery::Connections& q) {
  return q.protocol || q.tcp_state || q.local_port || q.remote_port || q.limit;
}

std::optional<ConnectionCollection> filter_connections(std::optional<ConnectionCollection> collection,
                                                       const NetworkQuery::Connections& q) {
  if (!collection) return std::nullopt;
  qnl_hostinfo::ConnectionsByPid kept;
  for (auto& [pid, list] : collection->connections) {
    std::vector<pe::NetworkConnection> matching;
    for (auto& c : list)
      if (matches(c, q)) matching.push_back(std::move(c));
    if (!matching.empty()) kept.emplace(pid, std::move(matching));
  }
  if (!q.limit) {
    collection->connections = std::move(kept);
    return collection;
  }
  std::vector<std::pair<std::uint32_t, pe::NetworkConnection>> flat;
  for (auto& [pid, list] : kept)
    for (auto& c : list) flat.emplace_back(pid, std::move(c));
  std::stable_sort(flat.begin(), flat.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return before(a.second, b.second);
  });
  if (flat.size() > *q.limit) flat.resize(static_cast<std::size_t>(*q.limit));
  qnl_hostinfo::ConnectionsByPid limited;
  for (auto& [pid, c] : flat) limited[pid].push_back(std::move(c));
  collection->connections = std::move(limited);
  return collection;
}

}  // namespace qnl_posture
