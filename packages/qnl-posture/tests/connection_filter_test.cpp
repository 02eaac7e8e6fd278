// Narrowing a connection collection by the parameters of a Connections query.

#include <gtest/gtest.h>

#include "qnl_posture/connection_filter.hpp"

namespace {

using namespace qnl_posture;

pe::NetworkConnection tcp(pe::TcpState s, std::uint16_t local, std::uint16_t remote = 0) {
  pe::TcpConnection t;
  t.state = s;
  t.local_port = local;
  t.remote_port = remote;
  return pe::NetworkConnection(std::in_place_index<0>, t);
}
pe::NetworkConnection udp(std::uint16_t local) {
  pe::UdpSocket u;
  u.local_port = local;
  return pe::NetworkConnection(std::in_place_index<1>, u);
}
pe::NetworkConnection unix_socket(std::optional<std::string> path) {
  pe::UnixSocket u;
  u.path = std::move(path);
  return pe::NetworkConnection(std::in_place_index<2>, u);
}

// "pid:tcp/80/0 ..." in map order.
std::string shown(const std::optional<ConnectionCollection>& c) {
  if (!c) return "absent";
  std::string out;
  for (const auto& [pid, list] : c->connections) {
    for (const auto& x : list) {
      out += (out.empty() ? "" : " ") + std::to_string(pid) + ":";
      if (const auto* t = std::get_if<0>(&x)) out += "tcp/" + std::to_string(t->local_port) + "/" + std::to_string(t->remote_port);
      if (const auto* u = std::get_if<1>(&x)) out += "udp/" + std::to_string(u->local_port);
      if (const auto* s = std::get_if<2>(&x)) out += "unix/" + s->path.value_or("-");
    }
  }
  return out;
}

TEST(ConnectionFilter, Table) {
  ConnectionCollection all;
  all.collected_at = qnl_wire::from_civil(2026, 1, 2, 3, 4, 5, 0);
  all.connections[20] = {unix_socket("/b"), tcp(pe::TcpState::Established, 443, 9), unix_socket(std::nullopt),
                         tcp(pe::TcpState::Listen, 80), udp(0), tcp(pe::TcpState::Listen, 80, 0)};
  all.connections[7] = {udp(53), tcp(pe::TcpState::Listen, 22), unix_socket("/a")};
  using Q = NetworkQuery::Connections;
  struct Case {
    Q q;
    std::string expected;
  } cases[] = {
      {Q{ConnectionProtocol::Tcp, pe::TcpState::Listen, std::nullopt, std::nullopt, std::nullopt}, "7:tcp/22/0 20:tcp/80/0 20:tcp/80/0"},
      {Q{ConnectionProtocol::Udp, pe::TcpState::Listen, std::nullopt, std::nullopt, std::nullopt}, ""},
      {Q{std::nullopt, std::nullopt, std::uint16_t{0}, std::nullopt, std::nullopt}, "20:udp/0"},  // never a Unix socket
      {Q{std::nullopt, std::nullopt, std::nullopt, std::uint16_t{9}, std::nullopt}, "20:tcp/443/9"},
      {Q{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::uint64_t{0}}, ""},
      // a limit sorts: pid, TCP before UDP before Unix, ports, paths (none first); equal keys keep their order
      {Q{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::uint64_t{100}},
       "7:tcp/22/0 7:udp/53 7:unix//a 20:tcp/80/0 20:tcp/80/0 20:tcp/443/9 20:udp/0 20:unix/- 20:unix//b"},
      {Q{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::uint64_t{4}}, "7:tcp/22/0 7:udp/53 7:unix//a 20:tcp/80/0"},
  };
  for (const auto& c : cases) {
    auto out = filter_connections(all, c.q);
    EXPECT_EQ(shown(out), c.expected);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->collected_at, all.collected_at);
  }
  EXPECT_EQ(filter_connections(std::nullopt, cases[0].q), std::nullopt);
  EXPECT_FALSE(narrows(Q{}));
  EXPECT_TRUE(narrows(cases[4].q));
}

}  // namespace
