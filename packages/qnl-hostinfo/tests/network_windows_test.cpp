// The network readers over IP Helper: row conversions, the buffer negotiation and its texts, the
// interfaces, and the tables of the Linux host against a live listener.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "proxy_utils/log_capture.hpp"
#include "qnl_hostinfo/network_windows.hpp"
#include "qnl_platform_testing/machine_dir.hpp"

namespace {

using namespace qnl_hostinfo;
namespace pe = qnl_posture_evidence;
using proxy_utils::LogCapture;
using qnl_platform_testing::MachineDir;
using ::testing::ElementsAre;

class NetworkReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::install("qnl_hostinfo=trace");
    LogCapture::clear();
  }
  qnl_platform::IpHelper& machine_with(const std::string& net) {
    dir.write("net.toml", net);
    auto m = dir.load();
    EXPECT_TRUE(m) << m.error();
    machine = *m;
    return machine->ip_helper();
  }
  std::vector<std::string> lines(std::string_view level) {
    std::vector<std::string> out;
    for (const auto& l : LogCapture::lines())
      if (l.starts_with(level)) out.push_back(l);
    return out;
  }
  MachineDir dir;
  std::shared_ptr<qnl_platform::Machine> machine;
};

std::string text(const pe::IpAddr& a) { return qnl_net::to_string(a); }

TEST_F(NetworkReaders, TableRowsAsTheSystemLaysThemOut) {
  auto& ip = machine_with(R"(
[[tcp]]
state = 5
local = "10.0.0.5"
local_port = 0x5000
remote = "10.0.0.9"
remote_port = 0xBB01
pid = 4
[[tcp]]
state = 2
local = "0.0.0.0"
local_port = 0x8D13
pid = 4
[[tcp]]
state = 12
local = "::1"
local_port = 0x5000
remote = "::"
pid = 900
[[tcp]]
state = 13
local = "::"
pid = 900
[[udp]]
local = "0.0.0.0"
local_port = 0x3500
pid = 4
[[udp]]
local = "fe80::1"
local_port = 0x3500
pid = 8
)");
  auto tcp4 = read_tcp4_table(ip);
  ASSERT_TRUE(tcp4) << tcp4.error();
  ASSERT_EQ(tcp4->size(), 2u);
  const auto& est = std::get<0>((*tcp4)[0].connection);
  EXPECT_EQ(est.state, pe::TcpState::Established);
  EXPECT_EQ(est.local_port, 80);
  EXPECT_EQ(est.remote_port, 443);
  EXPECT_EQ(text(est.local_addr), "10.0.0.5");
  EXPECT_EQ(text(est.remote_addr), "10.0.0.9");
  EXPECT_EQ((*tcp4)[0].pid, 4u);
  EXPECT_EQ(std::get<0>((*tcp4)[1].connection).local_port, 5005);

  auto tcp6 = read_tcp6_table(ip);
  ASSERT_TRUE(tcp6);
  EXPECT_EQ(std::get<0>((*tcp6)[0].connection).state, pe::TcpState::Unknown);  // DELETE_TCB
  EXPECT_EQ(text(std::get<0>((*tcp6)[0].connection).local_addr), "::1");
  EXPECT_EQ(std::get<0>((*tcp6)[1].connection).state, pe::TcpState::Unknown);
  EXPECT_THAT(lines("WARN"), ElementsAre("WARN qnl_hostinfo::provider::network::windows: Unknown MIB_TCP_STATE value "
                                         "value=13"));

  auto udp6 = read_udp6_table(ip);
  ASSERT_TRUE(udp6);
  const auto& u6 = std::get<1>((*udp6)[0].connection);
  EXPECT_EQ(text(u6.local_addr), "fe80::1");
  EXPECT_EQ(text(u6.remote_addr), "::");
  EXPECT_EQ(u6.remote_port, 0);
  EXPECT_EQ(text(std::get<1>((*read_udp4_table(ip))[0].connection).remote_addr), "0.0.0.0");

  auto map = collect_connections_by_pid(ip);
  ASSERT_EQ(map.size(), 3u);
  ASSERT_EQ(map[4].size(), 3u);  // the two TCP rows, then the UDP one
  EXPECT_EQ(map[4][2].index(), 1u);
  EXPECT_EQ(process_network_info_for_pid(ip, 8)->connections.size(), 1u);
  EXPECT_EQ(process_network_info_for_pid(ip, 77), std::nullopt);
}

TEST_F(NetworkReaders, BufferNegotiationFailures) {
  auto& ip = machine_with(R"(
[[tcp]]
state = 2
local = "0.0.0.0"
local_port = 0x5000
pid = 4
[[tcp]]
state = 2
local = "::"
pid = 4
[[udp]]
local = "0.0.0.0"
pid = 4
[[fault]]
call = "GetExtendedTcpTable"
family = 2
races = 3
[[fault]]
call = "GetExtendedTcpTable"
family = 23
entries = 1000
[[fault]]
call = "GetExtendedUdpTable"
family = 2
code = 5
[[fault]]
call = "GetExtendedUdpTable"
family = 23
reported_size = 4294963200
)");
  EXPECT_EQ(read_tcp4_table(ip).error().message(),
            "Platform error: GetExtendedTcpTable failed after 3 retries: connection table size race");
  EXPECT_EQ(read_tcp6_table(ip).error().message(),
            "Platform error: MIB_TCP6TABLE_OWNER_PID: dwNumEntries (1000) exceeds buffer capacity (4156 bytes)");
  EXPECT_EQ(read_udp4_table(ip).error().message(), "Platform error: GetExtendedUdpTable size query failed: error code 5");
  EXPECT_EQ(read_udp6_table(ip).error().message(),
            "Platform error: GetExtendedUdpTable: required buffer exceeds u32 size limit");
  LogCapture::clear();
  auto map = collect_connections_by_pid(ip);
  EXPECT_TRUE(map.empty());  // every table failed and was skipped
  EXPECT_EQ(lines("WARN").size(), 4u);
  EXPECT_EQ(lines("DEBUG qnl_hostinfo::provider::network::windows: GetExtendedTcpTable buffer too small").size(), 3u);
}

TEST_F(NetworkReaders, Interfaces) {
  auto& ip = machine_with(R"(
[[adapter]]
name = "Ethernet"
physical_address = "00-1A-2B-3C-4D-5E"
oper_status = 1
addresses = ["192.168.1.20", "", 17, "fe80::1"]
[[adapter]]
name = "Loopback Pseudo-Interface 1"
oper_status = 2
[[adapter]]
name = "Tunnel"
physical_address = "00-00-00-00-00-00-00-E0-00"
oper_status = 5
)");
  auto info = collect_windows_network_info(ip);
  ASSERT_EQ(info.interfaces.size(), 3u);
  const auto& eth = info.interfaces[0];
  EXPECT_EQ(eth.name, "Ethernet");
  EXPECT_EQ(eth.mac_address, "00:1a:2b:3c:4d:5e");
  ASSERT_EQ(eth.ip_addresses.size(), 2u);
  EXPECT_EQ(text(eth.ip_addresses[1]), "fe80::1");
  EXPECT_EQ(eth.state, pe::InterfaceState::Up);
  EXPECT_EQ(info.interfaces[1].mac_address, std::nullopt);  // no physical address
  EXPECT_EQ(info.interfaces[1].state, pe::InterfaceState::Down);
  EXPECT_EQ(info.interfaces[2].mac_address, std::nullopt);  // longer than 8 bytes
  EXPECT_EQ(info.interfaces[2].state, pe::InterfaceState::Unknown);
  EXPECT_EQ(LogCapture::lines("Skipping non-IP address family").size(), 1u);

  MachineDir empty;
  empty.write("net.toml", "[[udp]]\nlocal = \"0.0.0.0\"\npid = 3\n");
  auto m = empty.load();
  ASSERT_TRUE(m);
  LogCapture::clear();
  auto none = collect_windows_network_info((*m)->ip_helper());
  EXPECT_TRUE(none.interfaces.empty());
  EXPECT_EQ(none.connections.size(), 1u);  // the tables still count
  EXPECT_THAT(lines("WARN"), ElementsAre("WARN qnl_hostinfo::provider::network::windows: Interface enumeration failed, "
                                         "returning empty list error=Platform error: GetAdaptersAddresses size query "
                                         "failed: error code 232"));
}

TEST(LinuxNetworkTables, ListenerOwnedByThisProcess) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(s, 1), 0);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  std::uint16_t port = ntohs(a.sin_port);
  auto mine = process_network_info_for_pid(qnl_platform::linux_host()->ip_helper(), static_cast<std::uint32_t>(getpid()));
  close(s);
  ASSERT_TRUE(mine);
  bool found = false;
  for (const auto& c : mine->connections) {
    if (const auto* t = std::get_if<0>(&c))
      found = found || (t->state == pe::TcpState::Listen && t->local_port == port && text(t->local_addr) == "127.0.0.1");
  }
  EXPECT_TRUE(found) << "port " << port;
  auto ifaces = collect_windows_network_info(qnl_platform::linux_host()->ip_helper()).interfaces;
  EXPECT_TRUE(std::any_of(ifaces.begin(), ifaces.end(), [](const auto& i) { return i.name == "lo"; }));
}

}  // namespace
