// IP Helper on the Linux host: the endpoint tables from /proc/net/{tcp,tcp6,udp,udp6} with their
// owners found through the socket inodes under /proc/<pid>/fd, and the adapters from getifaddrs
// and /sys/class/net, all in the Windows shapes.

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ip_helper_backends.hpp"
#include "ip_tables.hpp"
#include "qnl_platform/utf16.hpp"

namespace qnl_platform {

namespace {

namespace fs = std::filesystem;

// Linux TCP states (include/net/tcp_states.h) in the MIB_TCP_STATE numbering.
std::uint32_t mib_state(unsigned linux_state) {
  switch (linux_state) {
    case 0x01: return iphlp::kEstab;
    case 0x02: return iphlp::kSynSent;
    case 0x03: return iphlp::kSynRcvd;
    case 0x04: return iphlp::kFinWait1;
    case 0x05: return iphlp::kFinWait2;
    case 0x06: return iphlp::kTimeWait;
    case 0x07: return iphlp::kClosed;
    case 0x08: return iphlp::kCloseWait;
    case 0x09: return iphlp::kLastAck;
    case 0x0A: return iphlp::kListen;
    case 0x0B: return iphlp::kClosing;
    default: return 0;
  }
}

// "0100007F:1F90": the address as the kernel prints it (32-bit words in host order) and the port.
bool parse_endpoint(const std::string& text, bool v6, std::array<std::uint8_t, 16>& addr, std::uint32_t& port) {
  auto colon = text.find(':');
  if (colon == std::string::npos) return false;
  std::string hex = text.substr(0, colon);
  if (hex.size() != (v6 ? 32u : 8u)) return false;
  for (std::size_t w = 0; w < hex.size() / 8; ++w) {
    std::uint32_t word = static_cast<std::uint32_t>(std::stoul(hex.substr(w * 8, 8), nullptr, 16));
    for (int b = 0; b < 4; ++b) addr[w * 4 + b] = static_cast<std::uint8_t>((word >> (8 * b)) & 0xFF);
  }
  port = port_field(static_cast<std::uint16_t>(std::stoul(text.substr(colon + 1), nullptr, 16)));
  return true;
}

// Socket inode to the lowest process id holding it; sockets of processes we cannot look into
// have no owner (0).
std::map<std::uint64_t, std::uint32_t> socket_owners() {
  std::vector<std::uint32_t> pids;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      pids.push_back(static_cast<std::uint32_t>(std::stoul(name)));
  }
  std::sort(pids.begin(), pids.end());
  std::map<std::uint64_t, std::uint32_t> owners;
  for (auto pid : pids) {
    fs::path fd_dir = fs::path("/proc") / std::to_string(pid) / "fd";
    std::error_code fe;
    for (const auto& fd : fs::directory_iterator(fd_dir, fe)) {
      char target[64];
      ssize_t n = readlink(fd.path().c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      std::string_view t(target, static_cast<std::size_t>(n));
      if (!t.starts_with("socket:[") || !t.ends_with("]")) continue;
      std::uint64_t inode = std::stoull(std::string(t.substr(8, t.size() - 9)));
      owners.emplace(inode, pid);  // the first (lowest) pid stays
    }
  }
  return owners;
}

// The rows of one /proc/net table; owners are looked up only when `with_owners` (a size query
// needs only the number of rows).
std::vector<TableRow> proc_net_rows(const char* file, bool v6, bool tcp, bool with_owners) {
  std::vector<TableRow> rows;
  std::ifstream in(file);
  if (!in) return rows;
  auto owners = with_owners ? socket_owners() : std::map<std::uint64_t, std::uint32_t>{};
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
    TableRow r;
    if (!parse_endpoint(local, v6, r.local, r.local_port) || !parse_endpoint(remote, v6, r.remote, r.remote_port))
      continue;
    if (tcp) r.state = mib_state(static_cast<unsigned>(std::stoul(state, nullptr, 16)));
    auto it = owners.find(std::stoull(inode));
    r.pid = it == owners.end() ? 0 : it->second;
    rows.push_back(r);
  }
  return rows;
}

std::string sys_text(const std::string& iface, const char* what) {
  std::ifstream in("/sys/class/net/" + iface + "/" + what);
  std::string s;
  std::getline(in, s);
  return s;
}

class LinuxIpHelper final : public IpHelper {
 public:
  win32::Status adapters_addresses(std::uint32_t family, std::uint32_t, std::uint8_t* buffer, std::uint32_t* size,
                                   std::vector<AdapterEntry>* out) override {
    std::vector<AdapterEntry> list;
    std::vector<std::string> names;
    std::size_t addresses = 0;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return win32::kNotSupported;
    for (ifaddrs* a = all; a; a = a->ifa_next) {
      std::string name = a->ifa_name ? a->ifa_name : "";
      auto at = std::find(names.begin(), names.end(), name);
      if (at == names.end()) {
        names.push_back(name);
        AdapterEntry e;
        e.friendly_name = utf8_to_utf16(name);
        std::string mac = sys_text(name, "address");
        std::size_t n = 0;
        for (std::size_t i = 0; i + 1 < mac.size() && n < 8; i += 3)
          e.physical_address[n++] = static_cast<std::uint8_t>(std::stoul(mac.substr(i, 2), nullptr, 16));
        e.physical_address_length = static_cast<std::uint32_t>(n);
        std::string oper = sys_text(name, "operstate");
        e.oper_status = oper == "up" ? iphlp::kOperUp : oper == "down" ? iphlp::kOperDown : iphlp::kOperUnknown;
        list.push_back(std::move(e));
        at = names.end() - 1;
      }
      AdapterEntry& e = list[static_cast<std::size_t>(at - names.begin())];
      if (!a->ifa_addr) continue;
      int fam = a->ifa_addr->sa_family;
      if (fam == AF_INET && family != iphlp::kAfInet6) {
        AdapterUnicast u{static_cast<std::uint16_t>(iphlp::kAfInet), {}};
        std::memcpy(u.address.data(), &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, 4);
        e.unicast.push_back(u);
        ++addresses;
      } else if (fam == AF_INET6 && family != iphlp::kAfInet) {
        AdapterUnicast u{static_cast<std::uint16_t>(iphlp::kAfInet6), {}};
        std::memcpy(u.address.data(), &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, 16);
        e.unicast.push_back(u);
        ++addresses;
      }
    }
    freeifaddrs(all);
    if (list.empty()) return 232;  // ERROR_NO_DATA
    std::uint32_t needed = iphlp_detail::adapter_list_size(list.size(), addresses);
    if (buffer == nullptr || *size < needed) {
      *size = needed;
      return iphlp::kBufferOverflow;
    }
    *out = std::move(list);
    return win32::kSuccess;
  }

  win32::Status extended_tcp_table(std::uint8_t* buffer, std::uint32_t* size, bool, std::uint32_t family,
                                   std::uint32_t table_class) override {
    if (table_class != iphlp::kTcpTableOwnerPidAll) return win32::kInvalidParameter;
    bool v6 = family == iphlp::kAfInet6;
    if (!v6 && family != iphlp::kAfInet) return win32::kInvalidParameter;
    auto rows = proc_net_rows(v6 ? "/proc/net/tcp6" : "/proc/net/tcp", v6, true, buffer != nullptr);
    return iphlp_detail::answer_table(encode_tcp_table(family, rows), buffer, size);
  }

  win32::Status extended_udp_table(std::uint8_t* buffer, std::uint32_t* size, bool, std::uint32_t family,
                                   std::uint32_t table_class) override {
    if (table_class != iphlp::kUdpTableOwnerPid) return win32::kInvalidParameter;
    bool v6 = family == iphlp::kAfInet6;
    if (!v6 && family != iphlp::kAfInet) return win32::kInvalidParameter;
    auto rows = proc_net_rows(v6 ? "/proc/net/udp6" : "/proc/net/udp", v6, false, buffer != nullptr);
    return iphlp_detail::answer_table(encode_udp_table(family, rows), buffer, size);
  }
};

}  // namespace

IpHelper& linux_ip_helper() {
  static LinuxIpHelper helper;
  return helper;
}

}  // namespace qnl_platform
