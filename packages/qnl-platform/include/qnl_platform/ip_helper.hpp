#pragma once
// IP Helper as the network readers call it: the adapter list (GetAdaptersAddresses) and the TCP
// and UDP endpoint tables with their owning processes (GetExtendedTcpTable, GetExtendedUdpTable),
// with the system's size negotiation: a call with too small a buffer answers "too small" and the
// size needed, so the caller asks again with a larger one.
//
// The tables come back as the system lays them out: a 32-bit entry count, then the rows
// (MIB_TCPROW_OWNER_PID and its IPv6 and UDP kin), little-endian numbers, addresses in network
// order, ports in the low 16 bits of their field in network order, MIB_TCP_STATE numbering.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qnl_platform/win32.hpp"

namespace qnl_platform {

namespace iphlp {
inline constexpr std::uint32_t kAfUnspec = 0;
inline constexpr std::uint32_t kAfInet = 2;
inline constexpr std::uint32_t kAfInet6 = 23;
inline constexpr std::uint32_t kTcpTableOwnerPidAll = 5;
inline constexpr std::uint32_t kUdpTableOwnerPid = 1;
// GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER.
inline constexpr std::uint32_t kGaaSkipFlags = 14;
inline constexpr win32::Status kBufferOverflow = 111;  // ERROR_BUFFER_OVERFLOW
// Row sizes in bytes.
inline constexpr std::uint32_t kTcp4Row = 24;
inline constexpr std::uint32_t kTcp6Row = 56;
inline constexpr std::uint32_t kUdp4Row = 12;
inline constexpr std::uint32_t kUdp6Row = 28;
// MIB_TCP_STATE.
enum TcpState : std::uint32_t {
  kClosed = 1, kListen, kSynSent, kSynRcvd, kEstab, kFinWait1, kFinWait2, kCloseWait, kClosing, kLastAck, kTimeWait,
  kDeleteTcb
};
// IF_OPER_STATUS.
inline constexpr std::uint32_t kOperUp = 1;
inline constexpr std::uint32_t kOperDown = 2;
inline constexpr std::uint32_t kOperUnknown = 4;
}  // namespace iphlp

// One unicast address of an adapter: a socket address of family 2 (4 bytes used) or 23 (16
// bytes), or another family; nothing for an entry without a socket address.
struct AdapterUnicast {
  std::uint16_t family = 0;
  std::array<std::uint8_t, 16> address{};
};

// One IP_ADAPTER_ADDRESSES entry of the list, as the caller walks it.
struct AdapterEntry {
  std::u16string friendly_name;
  std::uint32_t physical_address_length = 0;
  std::array<std::uint8_t, 8> physical_address{};
  std::uint32_t oper_status = 0;
  std::vector<std::optional<AdapterUnicast>> unicast;
};

class IpHelper {
 public:
  virtual ~IpHelper() = default;
  // GetAdaptersAddresses(family, flags, null, buffer, size): with no buffer or one smaller than the
  // list needs, ERROR_BUFFER_OVERFLOW (111) and *size the bytes needed; with room, 0 and the list
  // in `out` (what the caller would walk in the buffer); ERROR_NO_DATA (232) when there is no
  // adapter.
  virtual win32::Status adapters_addresses(std::uint32_t family, std::uint32_t flags, std::uint8_t* buffer,
                                           std::uint32_t* size, std::vector<AdapterEntry>* out) = 0;
  // GetExtendedTcpTable(buffer, size, order, family, table_class, 0) and the UDP one: the table
  // bytes; ERROR_INSUFFICIENT_BUFFER (122) and *size the bytes needed when the buffer is missing
  // or too small.
  virtual win32::Status extended_tcp_table(std::uint8_t* buffer, std::uint32_t* size, bool order, std::uint32_t family,
                                           std::uint32_t table_class) = 0;
  virtual win32::Status extended_udp_table(std::uint8_t* buffer, std::uint32_t* size, bool order, std::uint32_t family,
                                           std::uint32_t table_class) = 0;
};

// ---- the table layouts, for the back ends that produce them
struct TableRow {
  std::uint32_t state = 0;  // MIB_TCP_STATE (TCP only)
  std::array<std::uint8_t, 16> local{};   // network order; 4 bytes used for IPv4
  std::uint32_t local_port = 0;           // the field as stored: the port in network order
  std::array<std::uint8_t, 16> remote{};  // TCP only
  std::uint32_t remote_port = 0;          // TCP only
  std::uint32_t pid = 0;
};
// The bytes of a MIB_TCPTABLE_OWNER_PID (family 2) or MIB_TCP6TABLE_OWNER_PID (23), or of the
// UDP tables; `entries` overrides the count written (to describe a table that lies).
std::string encode_tcp_table(std::uint32_t family, const std::vector<TableRow>& rows,
                             std::optional<std::uint32_t> entries = std::nullopt);
std::string encode_udp_table(std::uint32_t family, const std::vector<TableRow>& rows,
                             std::optional<std::uint32_t> entries = std::nullopt);
// A port as the tables store it (network order in the low 16 bits).
std::uint32_t port_field(std::uint16_t port);

}  // namespace qnl_platform
