#include <gtest/gtest.h>

#include "qnl_posture_evidence/network_records.hpp"
#include "qnl_wire/cbor.hpp"
#include "qnl_wire/read_paths.hpp"
#include "record_census.hpp"

using namespace qnl_posture_evidence;
using qnl_wire::hex_encode;

namespace {

const qnl_wire::UtcTimestamp kAt = qnl_wire::from_civil(2025, 3, 1, 12, 0, 0, 0);

IpAddr ip(std::string_view text) { return *qnl_net::parse_ip_text(text); }

TcpConnection listening() {
  return TcpConnection{TcpState::Listen, ip("::"), 8080, ip("::"), 0, std::nullopt, 0, 0};
}

TEST(NetworkRecords, Census) {
  unit_census<TcpState>({"listen", "established", "syn_sent", "syn_recv", "fin_wait1", "fin_wait2", "time_wait",
                         "close", "close_wait", "last_ack", "closing", "unknown"});
  EXPECT_EQ(field_census<TcpConnection>(),
            "state, local_addr, local_port, remote_addr, remote_port, interface_name omitted, rx_queue, tx_queue");
  EXPECT_EQ(field_census<UdpSocket>(),
            "local_addr, local_port, remote_addr, remote_port, interface_name omitted, rx_queue, tx_queue");
  EXPECT_EQ(field_census<UnixSocket>(), "state, path omitted");
  EXPECT_EQ(variant_census<NetworkConnection>(), "tcp, udp, unix");
  EXPECT_EQ(qnl_wire::schema<NetworkConnection>.tag, "protocol");
  EXPECT_EQ(field_census<NetworkConnectionCollection>(), "connections, collected_at");
  EXPECT_EQ(field_census<NetworkConnections>(), "platform, data");
  EXPECT_EQ(field_census<ProcessNetworkInfo>(), "pid, connections, collected_at");
  EXPECT_EQ(field_census<ProcessNetwork>(), "platform, data");
  EXPECT_EQ(field_census<NetworkInterface>(),
            "name, mac_address omitted, ip_addresses, state omitted, rx_bytes omitted, tx_bytes omitted");
  EXPECT_EQ(field_census<NetworkInterfaceCollection>(), "interfaces, collected_at");
  EXPECT_EQ(field_census<NetworkInterfaces>(), "platform, data");
}

TEST(NetworkRecords, ConnectionForms) {
  TcpConnection tcp{TcpState::Established, ip("10.0.0.2"), 51000, ip("93.184.216.34"), 443, std::nullopt, 0, 7};
  NetworkConnection c(std::in_place_index<0>, tcp);
  const std::string json =
      R"({"protocol":"tcp","state":"established","local_addr":"10.0.0.2","local_port":51000,)"
      R"("remote_addr":"93.184.216.34","remote_port":443,"rx_queue":0,"tx_queue":7})";
  EXPECT_EQ(qnl_wire::to_json(c), json);
  auto cbor = qnl_wire::encode_cbor(c);
  ASSERT_TRUE(cbor);
  EXPECT_EQ(hex_encode(*cbor), "a8" + t("protocol") + t("tcp") + t("state") + t("established") + t("local_addr") +
                                   t("10.0.0.2") + t("local_port") + "19c738" + t("remote_addr") +
                                   t("93.184.216.34") + t("remote_port") + "1901bb" + t("rx_queue") + "00" +
                                   t("tx_queue") + "07");
  std::get<0>(c).interface_name = "eth0";
  cbor = qnl_wire::encode_cbor(c);
  ASSERT_TRUE(cbor);
  auto hex = hex_encode(*cbor);
  EXPECT_EQ(hex.substr(0, 2), "a9");
  EXPECT_NE(hex.find("1901bb" + t("interface_name") + t("eth0") + t("rx_queue")), std::string::npos);

  NetworkConnection udp(std::in_place_index<1>, UdpSocket{ip("::1"), 53, ip("::ffff:192.0.2.1"), 0, {}, 0, 0});
  EXPECT_EQ(qnl_wire::to_json(udp),
            R"({"protocol":"udp","local_addr":"::1","local_port":53,"remote_addr":"::ffff:192.0.2.1",)"
            R"("remote_port":0,"rx_queue":0,"tx_queue":0})");
  NetworkConnection unix_socket(std::in_place_index<2>, UnixSocket{UnixSocketState::Connected, std::nullopt});
  EXPECT_EQ(qnl_wire::to_json(unix_socket), R"({"protocol":"unix","state":"connected"})");
  cbor = qnl_wire::encode_cbor(unix_socket);
  ASSERT_TRUE(cbor);
  EXPECT_EQ(hex_encode(*cbor), "a2" + t("protocol") + t("unix") + t("state") + t("connected"));
  EXPECT_EQ(qnl_wire::to_json(NetworkConnection(std::in_place_index<0>, listening())),
            R"({"protocol":"tcp","state":"listen","local_addr":"::","local_port":8080,"remote_addr":"::",)"
            R"("remote_port":0,"rx_queue":0,"tx_queue":0})");

  // The tag may come last; the value is written back with the tag first.
  const std::string tag_last =
      R"({"state":"established","local_addr":"10.0.0.2","local_port":51000,"remote_addr":"93.184.216.34",)"
      R"("remote_port":443,"rx_queue":0,"tx_queue":7,"protocol":"tcp"})";
  for (auto path : qnl_wire::kReadPaths) {
    auto back = qnl_wire::read_over<NetworkConnection>(tag_last, path);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(std::get<0>(*back), tcp);
    EXPECT_EQ(qnl_wire::to_json(*back), json);
  }
}

TEST(NetworkRecords, InterfaceForms) {
  NetworkInterface lo{"lo", std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(qnl_wire::to_json(lo), R"({"name":"lo","ip_addresses":[]})");
  EXPECT_EQ(qnl_wire::to_json(lo, qnl_wire::JsonWriter::Style::Pretty),
            "{\n  \"name\": \"lo\",\n  \"ip_addresses\": []\n}");
  lo.ip_addresses = {ip("127.0.0.1"), ip("::1"), ip("2001:db8:0:1:0:0:0:1")};
  lo.state = InterfaceState::Unknown;
  lo.tx_bytes = 0;
  EXPECT_EQ(qnl_wire::to_json(lo),
            R"({"name":"lo","ip_addresses":["127.0.0.1","::1","2001:db8:0:1::1"],"state":"unknown","tx_bytes":0})");
  lo.rx_bytes = UINT64_MAX;
  lo.mac_address = "00:00:00:00:00:00";
  EXPECT_EQ(qnl_wire::to_json(lo),
            R"({"name":"lo","mac_address":"00:00:00:00:00:00","ip_addresses":["127.0.0.1","::1","2001:db8:0:1::1"],)"
            R"("state":"unknown","rx_bytes":18446744073709551615,"tx_bytes":0})");
  auto cbor = qnl_wire::encode_cbor(lo);
  ASSERT_TRUE(cbor);
  EXPECT_EQ(hex_encode(*cbor).substr(0, 2), "a6");
  EXPECT_EQ(qnl_wire::to_json(NetworkInterfaceCollection{{}, kAt}),
            R"({"interfaces":[],"collected_at":"2025-03-01T12:00:00Z"})");
  EXPECT_EQ(qnl_wire::to_json(ip("1:0:2:0:3:0:4:5")), R"("1:0:2:0:3:0:4:5")");
}

TEST(NetworkRecords, Reading) {
  using qnl_wire::read_mismatches;
  const std::string tcp_body =
      R"("local_addr":"10.0.0.2","local_port":1,"remote_addr":"10.0.0.3","remote_port":2,"rx_queue":0,"tx_queue":0)";
  EXPECT_EQ(read_mismatches<NetworkConnection>({
                {R"({"protocol":"tcp"})", "missing field `state`", "missing field `state`"},
                {R"({})", "missing field `protocol` at line 1 column 2", "missing field `protocol`"},
                {R"({"protocol":"sctp"})",
                 "unknown variant `sctp`, expected one of `tcp`, `udp`, `unix` at line 1 column 18",
                 "unknown variant `sctp`, expected one of `tcp`, `udp`, `unix`"},
                {R"({"protocol":"udp",)" + tcp_body + "}", "ok", "ok"},
                {R"({"protocol":"unix","state":"listening"})",
                 "unknown variant `listening`, expected one of `unconnected`, `connecting`, `connected`, "
                 "`disconnecting`",
                 "unknown variant `listening`, expected one of `unconnected`, `connecting`, `connected`, "
                 "`disconnecting`"},
                {R"({"protocol":"tcp","state":"listen",)" + tcp_body + R"(,"local_port":70000})",
                 "duplicate field `local_port`", "duplicate field `local_port`"},
                {R"({"protocol":"udp","local_addr":"10.0.0.2:80"})", "invalid IP address syntax", "invalid IP address syntax"},
                {R"(["unix","connected",null])", "ok", "ok"},
            }),
            "");
  EXPECT_EQ(read_mismatches<ProcessNetwork>({
                {R"(["linux",{"pid":1,"connections":[],"collected_at":"2025-03-01T12:00:00Z"},1])",
                 "trailing characters at line 1 column 75", "invalid length 3, expected 2 elements in sequence"},
                {R"(["linux"])", "invalid length 1, expected struct ProcessNetwork with 2 elements at line 1 column 9",
                 "invalid length 1, expected struct ProcessNetwork with 2 elements"},
                {R"({"platform":"beos","data":{}})",
                 "unknown variant `beos`, expected one of `linux`, `windows`, `mac_os`, `ios`, `unknown` at line 1 "
                 "column 18",
                 "unknown variant `beos`, expected one of `linux`, `windows`, `mac_os`, `ios`, `unknown`"},
            }),
            "");
  EXPECT_EQ(read_mismatches<NetworkConnectionCollection>({
                {R"({"connections":[],"collected_at":"2025-03-01T12:00:00Z"})", "ok", "ok"},
                {R"({"collected_at":"2025-03-01T12:00:00Z"})", "missing field `connections` at line 1 column 39",
                 "missing field `connections`"},
                {R"({"connections":null})", "invalid type: null, expected a sequence at line 1 column 19",
                 "invalid type: null, expected a sequence"},
            }),
            "");
  EXPECT_EQ(read_mismatches<NetworkInterface>({
                {R"({"name":"eth0","ip_addresses":[]})", "ok", "ok"},
                {R"({"name":"eth0"})", "missing field `ip_addresses` at line 1 column 15",
                 "missing field `ip_addresses`"},
                {R"({"name":"eth0","ip_addresses":null})", "invalid type: null, expected a sequence at line 1 column 34",
                 "invalid type: null, expected a sequence"},
                {R"({"name":"eth0","ip_addresses":["fe80::1%2"]})", "invalid IP address syntax at line 1 column 42",
                 "invalid IP address syntax"},
                {R"({"name":"eth0","ip_addresses":[],"state":{"up":null}})", "ok", "ok"},
                {R"({"name":"eth0","ip_addresses":[],"state":"Up"})",
                 "unknown variant `Up`, expected one of `up`, `down`, `unknown` at line 1 column 45",
                 "unknown variant `Up`, expected one of `up`, `down`, `unknown`"},
                {R"({"name":"eth0","ip_addresses":[],"rx_bytes":18446744073709551616})",
                 "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 64",
                 "invalid type: floating point `18446744073709552000.0`, expected u64"},
                {R"(["eth0",null,[],null,null])",
                 "invalid length 5, expected struct NetworkInterface with 6 elements at line 1 column 26",
                 "invalid length 5, expected struct NetworkInterface with 6 elements"},
            }),
            "");
}

TEST(NetworkRecords, IndependentDecoderAgrees) {
  NetworkConnections all{OsPlatform::Linux, {{}, kAt}};
  all.data.connections.emplace_back(std::in_place_index<0>, listening());
  all.data.connections.emplace_back(std::in_place_index<1>,
                                    UdpSocket{ip("0.0.0.0"), 5353, ip("0.0.0.0"), 0, std::string("wlan0"), 1, 2});
  all.data.connections.emplace_back(std::in_place_index<2>,
                                    UnixSocket{UnixSocketState::Connecting, std::string("/run/agent.sock")});
  expect_cbor_matches_json(all, "connections");
  NetworkInterfaces ifs{OsPlatform::Windows, {{}, kAt}};
  ifs.data.interfaces.push_back({"eth0", "aa:bb:cc:dd:ee:ff", {ip("192.168.1.2"), ip("fe80::1")},
                                 InterfaceState::Up, 1ull << 40, 5});
  ifs.data.interfaces.push_back({"lo", std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt});
  expect_cbor_matches_json(ifs, "interfaces");
  ProcessNetwork pn{OsPlatform::MacOs, {42, all.data.connections, kAt}};
  expect_cbor_matches_json(pn, "process");
}

}  // namespace
