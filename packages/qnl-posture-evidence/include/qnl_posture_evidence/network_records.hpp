#pragma once
// The network state of the host and of one process: TCP, UDP and Unix sockets, their
// collections, and the network interfaces with their addresses. Each record is declared once
// below; every reader and writer (JSON text and buffered values, compact and pretty JSON, JSON
// value, CBOR) comes from its table, built in network_records.cpp:
//
//   NetworkConnection c(std::in_place_index<0>, TcpConnection{.state = TcpState::Listen, ...});
//   qnl_wire::to_json(c);   // {"protocol":"tcp","state":"listen","local_addr":"::",...}
//
// A connection is one object: "protocol" ("tcp", "udp", "unix") first, then the fields of its
// record; on reading the tag may stand anywhere in the object. Addresses travel as their
// standard text ("127.0.0.1", "::1", "::ffff:192.0.2.1"). Absent optionals are left out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qnl_posture_evidence/small_parsers.hpp"
#include "qnl_posture_evidence/vocabulary.hpp"
#include "qnl_wire/codec_in_source.hpp"

namespace qnl_posture_evidence {

enum class TcpState : std::uint8_t {
  Listen, Established, SynSent, SynRecv, FinWait1, FinWait2, TimeWait, Close, CloseWait, LastAck, Closing, Unknown
};

struct TcpConnection {
  TcpState state = TcpState::Unknown;
  IpAddr local_addr;
  std::uint16_t local_port = 0;
  IpAddr remote_addr;
  std::uint16_t remote_port = 0;
  std::optional<std::string> interface_name;
  std::uint32_t rx_queue = 0;
  std::uint32_t tx_queue = 0;
  friend bool operator==(const TcpConnection&, const TcpConnection&) = default;
};

struct UdpSocket {
  IpAddr local_addr;
  std::uint16_t local_port = 0;
  IpAddr remote_addr;
  std::uint16_t remote_port = 0;
  std::optional<std::string> interface_name;
  std::uint32_t rx_queue = 0;
  std::uint32_t tx_queue = 0;
  friend bool operator==(const UdpSocket&, const UdpSocket&) = default;
};

struct UnixSocket {
  UnixSocketState state = UnixSocketState::Unconnected;
  std::optional<std::string> path;
  friend bool operator==(const UnixSocket&, const UnixSocket&) = default;
};

// Tagged by "protocol": "tcp", "udp", "unix".
struct NetworkConnection : qnl_wire::Enum<TcpConnection, UdpSocket, UnixSocket> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(NetworkConnection);
  QNL_WIRE_VARIANT_EQUALITY(NetworkConnection);
};

struct NetworkConnectionCollection {
  std::vector<NetworkConnection> connections;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const NetworkConnectionCollection&, const NetworkConnectionCollection&) = default;
};

// The connections of the host, with the platform that collected them.
struct NetworkConnections {
  OsPlatform platform = OsPlatform::Unknown;
  NetworkConnectionCollection data;
  friend bool operator==(const NetworkConnections&, const NetworkConnections&) = default;
};

struct ProcessNetworkInfo {
  std::uint32_t pid = 0;
  std::vector<NetworkConnection> connections;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const ProcessNetworkInfo&, const ProcessNetworkInfo&) = default;
};

// The connections of one process, with the platform that collected them.
struct ProcessNetwork {
  OsPlatform platform = OsPlatform::Unknown;
  ProcessNetworkInfo data;
  friend bool operator==(const ProcessNetwork&, const ProcessNetwork&) = default;
};

struct NetworkInterface {
  std::string name;
  std::optional<std::string> mac_address;  // as the collector renders it
  std::vector<IpAddr> ip_addresses;        // always written, [] when none
  std::optional<InterfaceState> state;
  std::optional<std::uint64_t> rx_bytes;
  std::optional<std::uint64_t> tx_bytes;
  friend bool operator==(const NetworkInterface&, const NetworkInterface&) = default;
};

struct NetworkInterfaceCollection {
  std::vector<NetworkInterface> interfaces;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const NetworkInterfaceCollection&, const NetworkInterfaceCollection&) = default;
};

// The interfaces of the host, with the platform that collected them.
struct NetworkInterfaces {
  OsPlatform platform = OsPlatform::Unknown;
  NetworkInterfaceCollection data;
  friend bool operator==(const NetworkInterfaces&, const NetworkInterfaces&) = default;
};

}  // namespace qnl_posture_evidence

// ---------------------------------------------------------------- wire tables

// The codecs are built in network_records.cpp, not in each file that uses them.
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::TcpState);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::TcpConnection);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::UdpSocket);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::UnixSocket);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::NetworkConnection);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::NetworkConnectionCollection);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::NetworkConnections);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ProcessNetworkInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ProcessNetwork);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::NetworkInterface);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::NetworkInterfaceCollection);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::NetworkInterfaces);

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::TcpState> = qnl_wire::unit_enum<qnl_posture_evidence::TcpState>(
    "TcpState", "listen", "established", "syn_sent", "syn_recv", "fin_wait1", "fin_wait2", "time_wait", "close",
    "close_wait", "last_ack", "closing", "unknown");

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::TcpConnection> =
    qnl_wire::record<qnl_posture_evidence::TcpConnection>(
        "TcpConnection", qnl_wire::field<&qnl_posture_evidence::TcpConnection::state>("state"),
        qnl_wire::field<&qnl_posture_evidence::TcpConnection::local_addr>("local_addr"),
        qnl_wire::field<&qnl_posture_evidence::TcpConnection::local_port>("local_port"),
        qnl_wire::field<&qnl_posture_evidence::TcpConnection::remote_addr>("remote_addr"),
        qnl_wire::field<&qnl_posture_evidence::TcpConnection::remote_port>("remote_port"),
        qnl_wire::field<&qnl_posture_evidence::TcpConnection::interface_name>("interface_name").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::TcpConnection::rx_queue>("rx_queue"),
        qnl_wire::field<&qnl_posture_evidence::TcpConnection::tx_queue>("tx_queue"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::UdpSocket> = qnl_wire::record<qnl_posture_evidence::UdpSocket>(
    "UdpSocket", qnl_wire::field<&qnl_posture_evidence::UdpSocket::local_addr>("local_addr"),
    qnl_wire::field<&qnl_posture_evidence::UdpSocket::local_port>("local_port"),
    qnl_wire::field<&qnl_posture_evidence::UdpSocket::remote_addr>("remote_addr"),
    qnl_wire::field<&qnl_posture_evidence::UdpSocket::remote_port>("remote_port"),
    qnl_wire::field<&qnl_posture_evidence::UdpSocket::interface_name>("interface_name").omit_if_absent(),
    qnl_wire::field<&qnl_posture_evidence::UdpSocket::rx_queue>("rx_queue"),
    qnl_wire::field<&qnl_posture_evidence::UdpSocket::tx_queue>("tx_queue"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::UnixSocket> = qnl_wire::record<qnl_posture_evidence::UnixSocket>(
    "UnixSocket", qnl_wire::field<&qnl_posture_evidence::UnixSocket::state>("state"),
    qnl_wire::field<&qnl_posture_evidence::UnixSocket::path>("path").omit_if_absent());

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::NetworkConnection> =
    qnl_wire::internal_enum<qnl_posture_evidence::NetworkConnection>("NetworkConnection", "protocol", "tcp", "udp",
                                                                      "unix");

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::NetworkConnectionCollection> =
    qnl_wire::record<qnl_posture_evidence::NetworkConnectionCollection>(
        "NetworkConnectionCollection",
        qnl_wire::field<&qnl_posture_evidence::NetworkConnectionCollection::connections>("connections"),
        qnl_wire::field<&qnl_posture_evidence::NetworkConnectionCollection::collected_at>("collected_at"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::NetworkConnections> =
    qnl_wire::record<qnl_posture_evidence::NetworkConnections>(
        "NetworkConnections", qnl_wire::field<&qnl_posture_evidence::NetworkConnections::platform>("platform"),
        qnl_wire::field<&qnl_posture_evidence::NetworkConnections::data>("data"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::ProcessNetworkInfo> =
    qnl_wire::record<qnl_posture_evidence::ProcessNetworkInfo>(
        "ProcessNetworkInfo", qnl_wire::field<&qnl_posture_evidence::ProcessNetworkInfo::pid>("pid"),
        qnl_wire::field<&qnl_posture_evidence::ProcessNetworkInfo::connections>("connections"),
        qnl_wire::field<&qnl_posture_evidence::ProcessNetworkInfo::collected_at>("collected_at"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::ProcessNetwork> =
    qnl_wire::record<qnl_posture_evidence::ProcessNetwork>(
        "ProcessNetwork", qnl_wire::field<&qnl_posture_evidence::ProcessNetwork::platform>("platform"),
        qnl_wire::field<&qnl_posture_evidence::ProcessNetwork::data>("data"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::NetworkInterface> =
    qnl_wire::record<qnl_posture_evidence::NetworkInterface>(
        "NetworkInterface", qnl_wire::field<&qnl_posture_evidence::NetworkInterface::name>("name"),
        qnl_wire::field<&qnl_posture_evidence::NetworkInterface::mac_address>("mac_address").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::NetworkInterface::ip_addresses>("ip_addresses"),
        qnl_wire::field<&qnl_posture_evidence::NetworkInterface::state>("state").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::NetworkInterface::rx_bytes>("rx_bytes").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::NetworkInterface::tx_bytes>("tx_bytes").omit_if_absent());

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::NetworkInterfaceCollection> =
    qnl_wire::record<qnl_posture_evidence::NetworkInterfaceCollection>(
        "NetworkInterfaceCollection",
        qnl_wire::field<&qnl_posture_evidence::NetworkInterfaceCollection::interfaces>("interfaces"),
        qnl_wire::field<&qnl_posture_evidence::NetworkInterfaceCollection::collected_at>("collected_at"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::NetworkInterfaces> =
    qnl_wire::record<qnl_posture_evidence::NetworkInterfaces>(
        "NetworkInterfaces", qnl_wire::field<&qnl_posture_evidence::NetworkInterfaces::platform>("platform"),
        qnl_wire::field<&qnl_posture_evidence::NetworkInterfaces::data>("data"));
