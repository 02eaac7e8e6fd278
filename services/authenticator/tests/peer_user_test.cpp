// Who opened a connection, from recorded kernel socket tables.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "authenticator/http/peer_user.hpp"
#include "authenticator/http/router.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qnl_runtime/runtime.hpp"
#include "tcp_table.hpp"

namespace {

using authenticator::peer_is_same_user;
using authenticator::tcp_peer_uid;

const char* kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// Tables of a service on port 3334 (0x0D06) with clients: 127.0.0.1:40000 of uid 1000,
// 127.0.0.1:40001 of uid 0 connected elsewhere (port 80), the service's own ends, and [::1]:40002
// of uid 1001, and an IPv4 client 127.0.0.1:40003 of uid 1002.
void write_tables(const std::filesystem::path& dir, std::uint32_t self) {
  const std::string me = std::to_string(self);
  std::ofstream(dir / "tcp") << kHeader
      << "   0: 0100007F:0D06 00000000:0000 0A 00000000:00000000 00:00000000 00000000  " << me << "        0 1 1\n"
      << "   1: 0100007F:9C40 0100007F:0D06 01 00000000:00000000 00:00000000 00000000  1000        0 2 1\n"
      << "   2: 0100007F:0D06 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  " << me << "        0 3 1\n"
      << "   3: 0100007F:9C41 0100007F:0050 01 00000000:00000000 00:00000000 00000000     0        0 4 1\n"
      << "   4: 0100007F:9C43 0100007F:0D06 01 00000000:00000000 00:00000000 00000000  1002        0 5 1\n"
      << "   5: 0100007F:9C44 0100007F:0D06 01 00000000:00000000 00:00000000 00000000  " << me << "        0 6 1\n"
      << "   garbage line\n";
  std::ofstream(dir / "tcp6") << kHeader
      << "   0: 00000000000000000000000001000000:9C42 00000000000000000000000001000000:0D06 01 "
         "00000000:00000000 00:00000000 00000000  1001        0 7 1\n";
}

TEST(PeerUser, FindsTheOwnerOfThePeersSocket) {
  qnl_platform_testing::TempDir dir("peer-user");
  const auto self = static_cast<std::uint32_t>(::geteuid());
  write_tables(dir.path(), self);
  const std::pair<std::string, std::optional<std::uint32_t>> rows[] = {
      {"127.0.0.1:40000", 1000u},
      {"127.0.0.1:40001", std::nullopt},  // connected to another port
      {"[::1]:40002", 1001u},
      {"[::ffff:127.0.0.1]:40003", 1002u},  // an IPv4 client of a dual-stack listener
      {"127.0.0.1:40004", self},
      {"127.0.0.1:49999", std::nullopt},
      {"not an address", std::nullopt},
  };
  for (const auto& [peer, uid] : rows) EXPECT_EQ(tcp_peer_uid(peer, 3334, dir.path()), uid) << peer;
}

TEST(PeerUser, OnlyThisUsersConnectionsAreServed) {
  qnl_platform_testing::TempDir dir("peer-user");
  const auto self = static_cast<std::uint32_t>(::geteuid());
  write_tables(dir.path(), self);
  EXPECT_TRUE(peer_is_same_user("127.0.0.1:40004", 3334, dir.path()));
  EXPECT_EQ(peer_is_same_user("127.0.0.1:40000", 3334, dir.path()), self == 1000);
  EXPECT_FALSE(peer_is_same_user("[::1]:40002", 3334, dir.path()));
  // A loopback peer that cannot be found is refused; a peer on another machine is not looked up.
  EXPECT_FALSE(peer_is_same_user("127.0.0.1:49999", 3334, dir.path()));
  EXPECT_TRUE(peer_is_same_user("192.0.2.7:5555", 3334, dir.path()));
  EXPECT_FALSE(peer_is_same_user("", 3334, dir.path()));
}

// The tables are read once per connection: a later request on the same connection keeps the
// first answer, a new connection from the same address is looked up again.
TEST(PeerUser, TheCheckIsMadeOncePerConnection) {
  qnl_platform_testing::TempDir dir("peer-user");
  const auto self = static_cast<std::uint32_t>(::geteuid());
  write_tables(dir.path(), self);
  authenticator::RouterOptions options;
  options.listen_port = std::make_shared<std::atomic<std::uint16_t>>(3334);
  options.socket_tables = dir.path();
  const auto router = authenticator::build_router(authenticator::ServiceState{}, options);
  qnl_runtime::Runtime rt(1);
  auto status = [&](const std::shared_ptr<qnl_net::ConnectionValues>& connection) {
    qnl_net::Request request;
    request.method = qnl_net::Method::Get;
    request.target = request.path = "/nowhere";
    request.remote_address = "127.0.0.1:40004";
    request.connection = connection;
    return rt.block_on(router.dispatch(std::move(request))).status;
  };
  auto first = std::make_shared<qnl_net::ConnectionValues>();
  EXPECT_EQ(status(first), 404);
  write_tables(dir.path(), self + 1);  // the port now belongs to another user's new connection
  EXPECT_EQ(status(first), 404);
  EXPECT_EQ(status(std::make_shared<qnl_net::ConnectionValues>()), 403);
  EXPECT_EQ(status(nullptr), 403);
}

// A real loopback connection: the kernel, asked about the one socket, and its table agree on the
// owner, which is this process's user, for IPv4 and (where the machine has it) IPv6.
TEST(PeerUser, TheKernelNamesTheOwnerOfARealConnection) {
  for (int family : {AF_INET, AF_INET6}) {
    const bool v6 = family == AF_INET6;
    int server = ::socket(family, SOCK_STREAM, 0);
    int client = ::socket(family, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    ASSERT_GE(client, 0);
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (v6) {
      auto& a = reinterpret_cast<sockaddr_in6&>(addr);
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      len = sizeof a;
    } else {
      auto& a = reinterpret_cast<sockaddr_in&>(addr);
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof a;
    }
    if (::bind(server, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
      ::close(server);
      ::close(client);
      ASSERT_TRUE(v6) << "no IPv4 loopback";
      continue;  // no IPv6 loopback here
    }
    ASSERT_EQ(::listen(server, 1), 0);
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), len), 0);
    const std::uint16_t port =
        ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(addr).sin6_port : reinterpret_cast<sockaddr_in&>(addr).sin_port);
    sockaddr_storage mine{};
    socklen_t mine_len = sizeof mine;
    ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &mine_len), 0);
    const std::uint16_t client_port =
        ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(mine).sin6_port : reinterpret_cast<sockaddr_in&>(mine).sin_port);
    const std::string peer = (v6 ? "[::1]:" : "127.0.0.1:") + std::to_string(client_port);
    const auto self = static_cast<std::uint32_t>(::geteuid());

    const auto server_ip = qnl_net::parse_ip_addr(v6 ? "::1" : "127.0.0.1");
    ASSERT_TRUE(server_ip.has_value());
    const auto unspecified = qnl_net::parse_ip_addr(v6 ? "::" : "0.0.0.0");
    ASSERT_TRUE(unspecified.has_value());
    // Asked about the one socket (the service's address known), about every socket connected to the
    // port (a service listening on every address), or without an address at all.
    for (const std::optional<qnl_net::IpAddr>& ours : {std::optional(*server_ip), std::optional(*unspecified),
                                                        std::optional<qnl_net::IpAddr>()}) {
      EXPECT_EQ(tcp_peer_uid(peer, port, "/proc/net", ours), self) << peer;
      EXPECT_TRUE(peer_is_same_user(peer, port, "/proc/net", ours)) << peer;
      EXPECT_EQ(tcp_peer_uid(peer, static_cast<std::uint16_t>(port + 1), "/proc/net", ours), std::nullopt) << peer;
    }

    // The kernel's answer names exactly the client's socket, as its table row does, whether it
    // looks the socket up or walks the sockets with the port filter.
    namespace tt = authenticator::tcp_table;
    auto wanted = tt::endpoint_of(*qnl_net::parse_socket_addr(peer));
    auto server_end = tt::endpoint_of(qnl_net::SocketAddr{*server_ip, port});
    tt::Endpoint any_server;
    any_server.v6 = v6;
    any_server.port = port;
    auto looked_up = tt::diag_rows(wanted, server_end);
    auto asked = tt::diag_rows(wanted, any_server);
    ASSERT_TRUE(looked_up.has_value() && asked.has_value()) << "socket diagnostics unavailable";
    ASSERT_EQ(looked_up->size(), 1u);
    ASSERT_EQ(asked->size(), 1u);
    EXPECT_EQ(looked_up->front().inode, asked->front().inode);
    // A socket that is not there is an empty answer, not a failure that would send us to the table.
    server_end.port = static_cast<std::uint16_t>(port + 1);
    auto missing = tt::diag_rows(wanted, server_end);
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->empty());
    const tt::Row& row = asked->front();
    EXPECT_TRUE(tt::same_endpoint(row.local, wanted));
    EXPECT_EQ(row.remote.port, port);
    EXPECT_EQ(row.uid, self);
    bool in_table = false;
    for (const auto& r : tt::read_rows(v6 ? "/proc/net/tcp6" : "/proc/net/tcp", v6)) {
      if (tt::same_endpoint(r.local, wanted) && r.remote.port == port) {
        in_table = true;
        EXPECT_EQ(r.inode, row.inode);
        EXPECT_EQ(r.state, row.state);
      }
    }
    EXPECT_TRUE(in_table);
    ::close(client);
    ::close(server);
  }
}

}  // namespace
