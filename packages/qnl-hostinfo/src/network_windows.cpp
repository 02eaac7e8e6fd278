#include "qnl_hostinfo/network_windows.hpp"

#include <cstring>
#include <functional>

#include "proxy_utils/log.hpp"
#include "qnl_platform/utf16.hpp"

namespace qnl_hostinfo {

namespace {

namespace log = proxy_utils::log;
namespace pe = qnl_posture_evidence;
namespace iphlp = qnl_platform::iphlp;
namespace win32 = qnl_platform::win32;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::network::windows";
constexpr std::uint32_t kSlack = 4096;
constexpr int kAttempts = 3;

HostCollectorError platform(std::string text) {
  return HostCollectorError::with_text(HostCollectorError::Kind::Platform, std::move(text));
}

struct CallTexts {
  std::string_view name;   // "GetExtendedTcpTable"
  std::string_view race;   // "connection table size race"
  win32::Status too_small;
};

// The size query and up to three attempts; `call(buffer, size)` is the system call.
std::expected<IpTableBuffer, HostCollectorError> negotiate(
    const CallTexts& t, const std::function<win32::Status(std::uint8_t*, std::uint32_t*)>& call) {
  const std::string name(t.name);
  std::uint32_t size = 0;
  win32::Status rc = call(nullptr, &size);
  if (rc != t.too_small) return std::unexpected(platform(name + " size query failed: error code " + std::to_string(rc)));
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (size >= 0xFFFFF000u) return std::unexpected(platform(name + ": required buffer exceeds u32 size limit"));
    IpTableBuffer buf;
    buf.capacity = size + kSlack;
    buf.storage.assign((buf.capacity + 7) / 8, 0);
    std::uint32_t passed = buf.capacity;
    rc = call(reinterpret_cast<std::uint8_t*>(buf.storage.data()), &passed);
    if (rc == 0) return buf;
    if (rc != t.too_small) return std::unexpected(platform(name + " failed: error code " + std::to_string(rc)));
    TLOG_DEBUG(kTarget, name + " buffer too small, retrying", log::field("attempt", attempt),
               log::field("new_size", passed));
    size = passed;
  }
  return std::unexpected(platform(name + " failed after " + std::to_string(kAttempts) + " retries: " +
                                  std::string(t.race)));
}

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint16_t port_of(std::uint32_t field) {
  return static_cast<std::uint16_t>(((field & 0xFF) << 8) | ((field >> 8) & 0xFF));
}
pe::IpAddr v4(const std::uint8_t* p) { return qnl_net::Ipv4Addr{{p[0], p[1], p[2], p[3]}}; }
pe::IpAddr v6(const std::uint8_t* p) {
  qnl_net::Ipv6Addr a;
  for (int i = 0; i < 8; ++i) a.segments[i] = static_cast<std::uint16_t>(p[2 * i] << 8 | p[2 * i + 1]);
  return a;
}

struct Layout {
  std::string_view table;
  std::uint32_t family;
  std::uint32_t row;
  bool tcp;
};

std::expected<std::vector<OwnedConnection>, HostCollectorError> read_table(qnl_platform::IpHelper& ip,
                                                                           const Layout& l) {
  auto buf = l.tcp ? query_extended_tcp_table(ip, l.family) : query_extended_udp_table(ip, l.family);
  if (!buf) return std::unexpected(std::move(buf.error()));
  const std::uint8_t* p = buf->data();
  std::uint32_t n = le32(p);
  if (4 + std::uint64_t{n} * l.row > buf->capacity)
    return std::unexpected(platform(std::string(l.table) + ": dwNumEntries (" + std::to_string(n) +
                                    ") exceeds buffer capacity (" + std::to_string(buf->capacity) + " bytes)"));
  std::vector<OwnedConnection> out;
  out.reserve(n);
  bool six = l.family == iphlp::kAfInet6;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t* r = p + 4 + std::size_t{i} * l.row;
    OwnedConnection c;
    if (l.tcp) {
      pe::TcpConnection t;
      if (six) {
        t.local_addr = v6(r);
        t.local_port = port_of(le32(r + 20));
        t.remote_addr = v6(r + 24);
        t.remote_port = port_of(le32(r + 44));
        t.state = map_mib_tcp_state(le32(r + 48));
        c.pid = le32(r + 52);
      } else {
        t.state = map_mib_tcp_state(le32(r));
        t.local_addr = v4(r + 4);
        t.local_port = port_of(le32(r + 8));
        t.remote_addr = v4(r + 12);
        t.remote_port = port_of(le32(r + 16));
        c.pid = le32(r + 20);
      }
      c.connection = pe::NetworkConnection(std::in_place_index<0>, std::move(t));
    } else {
      pe::UdpSocket u;
      if (six) {
        u.local_addr = v6(r);
        u.local_port = port_of(le32(r + 20));
        u.remote_addr = qnl_net::Ipv6Addr{};
        c.pid = le32(r + 24);
      } else {
        u.local_addr = v4(r);
        u.local_port = port_of(le32(r + 4));
        u.remote_addr = qnl_net::Ipv4Addr{};
        c.pid = le32(r + 8);
      }
      c.connection = pe::NetworkConnection(std::in_place_index<1>, std::move(u));
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<pe::NetworkInterface> enumerate_interfaces(qnl_platform::IpHelper& ip) {
  std::vector<qnl_platform::AdapterEntry> adapters;
  auto buf = negotiate({"GetAdaptersAddresses", "adapter list size race", iphlp::kBufferOverflow},
                       [&](std::uint8_t* b, std::uint32_t* size) {
                         return ip.adapters_addresses(iphlp::kAfUnspec, iphlp::kGaaSkipFlags, b, size, &adapters);
                       });
  if (!buf) {
    TLOG_WARN(kTarget, "Interface enumeration failed, returning empty list", log::error(buf.error().message()));
    return {};
  }
  std::vector<pe::NetworkInterface> out;
  for (const auto& a : adapters) {
    pe::NetworkInterface i;
    auto name = qnl_platform::wide_cstr_to_string(a.friendly_name.c_str());
    i.name = name ? *name : "<unknown>";
    if (a.physical_address_length >= 1 && a.physical_address_length <= 8) {
      static constexpr char kHex[] = "0123456789abcdef";
      std::string mac;
      for (std::uint32_t k = 0; k < a.physical_address_length; ++k) {
        if (k) mac += ':';
        mac += kHex[a.physical_address[k] >> 4];
        mac += kHex[a.physical_address[k] & 0xF];
      }
      i.mac_address = std::move(mac);
    }
    for (const auto& u : a.unicast) {
      if (!u) continue;  // an entry without a socket address
      if (u->family == iphlp::kAfInet) {
        i.ip_addresses.push_back(v4(u->address.data()));
      } else if (u->family == iphlp::kAfInet6) {
        i.ip_addresses.push_back(v6(u->address.data()));
      } else {
        TLOG_TRACE(kTarget, "Skipping non-IP address family", log::field("sa_family", u->family));
      }
    }
    i.state = a.oper_status == iphlp::kOperUp     ? pe::InterfaceState::Up
              : a.oper_status == iphlp::kOperDown ? pe::InterfaceState::Down
                                                  : pe::InterfaceState::Unknown;
    out.push_back(std::move(i));
  }
  TLOG_DEBUG(kTarget, "Enumerated network interfaces", log::field("count", out.size()));
  return out;
}

}  // namespace

pe::TcpState map_mib_tcp_state(std::uint32_t value) {
  using S = pe::TcpState;
  switch (value) {
    case 1: return S::Close;
    case 2: return S::Listen;
    case 3: return S::SynSent;
    case 4: return S::SynRecv;
    case 5: return S::Established;
    case 6: return S::FinWait1;
    case 7: return S::FinWait2;
    case 8: return S::CloseWait;
    case 9: return S::Closing;
    case 10: return S::LastAck;
    case 11: return S::TimeWait;
    case 12: return S::Unknown;  // DELETE_TCB
    default:
      TLOG_WARN(kTarget, "Unknown MIB_TCP_STATE value", log::field("value", value));
      return S::Unknown;
  }
}

std::expected<IpTableBuffer, HostCollectorError> query_extended_tcp_table(qnl_platform::IpHelper& ip,
                                                                          std::uint32_t family) {
  return negotiate({"GetExtendedTcpTable", "connection table size race", win32::kInsufficientBuffer},
                   [&](std::uint8_t* b, std::uint32_t* size) {
                     return ip.extended_tcp_table(b, size, false, family, iphlp::kTcpTableOwnerPidAll);
                   });
}

std::expected<IpTableBuffer, HostCollectorError> query_extended_udp_table(qnl_platform::IpHelper& ip,
                                                                          std::uint32_t family) {
  return negotiate({"GetExtendedUdpTable", "connection table size race", win32::kInsufficientBuffer},
                   [&](std::uint8_t* b, std::uint32_t* size) {
                     return ip.extended_udp_table(b, size, false, family, iphlp::kUdpTableOwnerPid);
                   });
}

std::expected<std::vector<OwnedConnection>, HostCollectorError> read_tcp4_table(qnl_platform::IpHelper& ip) {
  return read_table(ip, {"MIB_TCPTABLE_OWNER_PID", iphlp::kAfInet, iphlp::kTcp4Row, true});
}
std::expected<std::vector<OwnedConnection>, HostCollectorError> read_tcp6_table(qnl_platform::IpHelper& ip) {
  return read_table(ip, {"MIB_TCP6TABLE_OWNER_PID", iphlp::kAfInet6, iphlp::kTcp6Row, true});
}
std::expected<std::vector<OwnedConnection>, HostCollectorError> read_udp4_table(qnl_platform::IpHelper& ip) {
  return read_table(ip, {"MIB_UDPTABLE_OWNER_PID", iphlp::kAfInet, iphlp::kUdp4Row, false});
}
std::expected<std::vector<OwnedConnection>, HostCollectorError> read_udp6_table(qnl_platform::IpHelper& ip) {
  return read_table(ip, {"MIB_UDP6TABLE_OWNER_PID", iphlp::kAfInet6, iphlp::kUdp6Row, false});
}

ConnectionsByPid collect_connections_by_pid(qnl_platform::IpHelper& ip) {
  using Reader = std::expected<std::vector<OwnedConnection>, HostCollectorError> (*)(qnl_platform::IpHelper&);
  static constexpr std::pair<std::string_view, Reader> kTables[] = {
      {"TCPv4", &read_tcp4_table}, {"TCPv6", &read_tcp6_table}, {"UDPv4", &read_udp4_table}, {"UDPv6", &read_udp6_table}};
  ConnectionsByPid map;
  for (auto [protocol, read] : kTables) {
    auto rows = read(ip);
    if (!rows) {
      TLOG_WARN(kTarget, "Connection table query failed, skipping", log::error(rows.error().message()),
                log::field("protocol", protocol));
      continue;
    }
    TLOG_DEBUG(kTarget, "Collected connections", log::field("protocol", protocol), log::field("count", rows->size()));
    for (auto& r : *rows) map[r.pid].push_back(std::move(r.connection));
  }
  return map;
}

WindowsNetworkInfo collect_windows_network_info(qnl_platform::IpHelper& ip) {
  WindowsNetworkInfo info;
  info.interfaces = enumerate_interfaces(ip);
  info.connections = collect_connections_by_pid(ip);
  std::size_t total = 0;
  for (const auto& [pid, list] : info.connections) total += list.size();
  TLOG_DEBUG(kTarget, "Windows network info collection complete", log::field("interface_count", info.interfaces.size()),
             log::field("connection_count", total), log::field("pid_count", info.connections.size()));
  return info;
}

std::optional<pe::ProcessNetworkInfo> process_network_info_for_pid(qnl_platform::IpHelper& ip, std::uint32_t pid) {
  auto map = collect_connections_by_pid(ip);
  auto it = map.find(pid);
  if (it == map.end() || it->second.empty()) return std::nullopt;
  pe::ProcessNetworkInfo info;
  info.pid = pid;
  info.connections = std::move(it->second);
  info.collected_at = qnl_wire::utc_now();
  return info;
}

}  // namespace qnl_hostinfo
