#pragma once
// The network state through IP Helper: the interfaces with their addresses and the TCP and UDP
// endpoint tables with their owning processes. Blocking; run on the blocking pool. Events:
// "qnl_hostinfo::provider::network::windows".
//
// Each of the three calls negotiates its buffer: a size query, then at most 3 attempts with the
// reported size plus 4096 bytes, retrying only while the system still answers "too small".

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "qnl_hostinfo/error.hpp"
#include "qnl_platform/ip_helper.hpp"
#include "qnl_posture_evidence/network_records.hpp"

namespace qnl_hostinfo {

struct OwnedConnection {
  std::uint32_t pid = 0;
  qnl_posture_evidence::NetworkConnection connection;
};

// Connections by owning process id; each list in the order its rows were read.
using ConnectionsByPid = std::map<std::uint32_t, std::vector<qnl_posture_evidence::NetworkConnection>>;

struct WindowsNetworkInfo {
  std::vector<qnl_posture_evidence::NetworkInterface> interfaces;  // in adapter-list order
  ConnectionsByPid connections;
};

// A table as the system returned it, with the capacity of its buffer in bytes.
struct IpTableBuffer {
  std::vector<std::uint64_t> storage;  // zero-filled, 8-byte aligned
  std::uint32_t capacity = 0;
  const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(storage.data()); }
};

// MIB_TCP_STATE to the record's state: 1 close ... 11 time_wait; 12 (DELETE_TCB) unknown silently,
// any other number unknown with a warning.
qnl_posture_evidence::TcpState map_mib_tcp_state(std::uint32_t value);

std::expected<IpTableBuffer, HostCollectorError> query_extended_tcp_table(qnl_platform::IpHelper& ip,
                                                                          std::uint32_t family);
std::expected<IpTableBuffer, HostCollectorError> query_extended_udp_table(qnl_platform::IpHelper& ip,
                                                                          std::uint32_t family);

// One entry per row in table order; a table whose entry count does not fit its buffer fails with
// "{table}: dwNumEntries ({n}) exceeds buffer capacity ({capacity} bytes)".
std::expected<std::vector<OwnedConnection>, HostCollectorError> read_tcp4_table(qnl_platform::IpHelper& ip);
std::expected<std::vector<OwnedConnection>, HostCollectorError> read_tcp6_table(qnl_platform::IpHelper& ip);
std::expected<std::vector<OwnedConnection>, HostCollectorError> read_udp4_table(qnl_platform::IpHelper& ip);
std::expected<std::vector<OwnedConnection>, HostCollectorError> read_udp6_table(qnl_platform::IpHelper& ip);

// The four tables (TCPv4, TCPv6, UDPv4, UDPv6); a failing table is skipped with a warning.
ConnectionsByPid collect_connections_by_pid(qnl_platform::IpHelper& ip);
// The interfaces (an empty list, with a warning, when they cannot be enumerated) and the
// connections. Never fails.
WindowsNetworkInfo collect_windows_network_info(qnl_platform::IpHelper& ip);
// The connections of one process; nothing when it has none.
std::optional<qnl_posture_evidence::ProcessNetworkInfo> process_network_info_for_pid(qnl_platform::IpHelper& ip,
                                                                                      std::uint32_t pid);

}  // namespace qnl_hostinfo
