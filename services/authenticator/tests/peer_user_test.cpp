// Who opened a connection, from recorded kernel socket tables.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "authenticator/http/peer_user.hpp"
#include "authenticator/http/router.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qnl_runtime/runtime.hpp"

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

}  // namespace
