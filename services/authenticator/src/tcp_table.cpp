#include "tcp_table.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>

namespace authenticator::tcp_table {

namespace {

template <class Int>
bool parse_number(std::string_view text, Int& out, int base) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// Each 32-bit word as the kernel printed it from memory, so its bytes in host order are the
// address bytes in network order.
bool parse_kernel_endpoint(std::string_view text, bool v6, Endpoint& out) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  auto addr = text.substr(0, colon);
  if (addr.size() != (v6 ? 32u : 8u)) return false;
  for (std::size_t w = 0; w < addr.size() / 8; ++w) {
    std::uint32_t word = 0;
    if (!parse_number(addr.substr(w * 8, 8), word, 16)) return false;
    std::memcpy(out.addr.data() + w * 4, &word, 4);
  }
  std::uint32_t port = 0;
  if (!parse_number(text.substr(colon + 1), port, 16) || port > 0xFFFF) return false;
  out.port = static_cast<std::uint16_t>(port);
  out.v6 = v6;
  return true;
}

}  // namespace

Endpoint endpoint_of(const qnl_net::SocketAddr& addr) {
  Endpoint e;
  e.port = addr.port;
  if (const auto* v4 = std::get_if<qnl_net::Ipv4Addr>(&addr.ip)) {
    std::memcpy(e.addr.data(), v4->octets.data(), 4);
    return e;
  }
  const auto& seg = std::get<qnl_net::Ipv6Addr>(addr.ip).segments;
  for (std::size_t i = 0; i < 8; ++i) {
    e.addr[2 * i] = static_cast<std::uint8_t>(seg[i] >> 8);
    e.addr[2 * i + 1] = static_cast<std::uint8_t>(seg[i] & 0xFF);
  }
  e.v6 = true;
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(e.addr.data(), kMapped, 12) == 0) {
    std::memmove(e.addr.data(), e.addr.data() + 12, 4);
    std::memset(e.addr.data() + 4, 0, 12);
    e.v6 = false;
  }
  return e;
}

bool same_address(const Endpoint& a, const Endpoint& b) {
  return a.v6 == b.v6 && std::memcmp(a.addr.data(), b.addr.data(), a.v6 ? 16 : 4) == 0;
}

bool same_endpoint(const Endpoint& a, const Endpoint& b) { return a.port == b.port && same_address(a, b); }

bool is_unspecified(const Endpoint& e) {
  for (std::size_t i = 0; i < (e.v6 ? 16u : 4u); ++i) {
    if (e.addr[i] != 0) return false;
  }
  return true;
}

bool is_loopback(const Endpoint& e) {
  if (!e.v6) return e.addr[0] == 127;
  for (std::size_t i = 0; i < 15; ++i) {
    if (e.addr[i] != 0) return false;
  }
  return e.addr[15] == 1;
}

std::vector<Row> read_rows(const std::filesystem::path& table, bool v6) {
  std::vector<Row> out;
  std::ifstream in(table);
  if (!in) return out;
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    Row row;
    if (!parse_kernel_endpoint(local, v6, row.local) || !parse_kernel_endpoint(remote, v6, row.remote)) continue;
    std::uint32_t st = 0;
    if (!parse_number(state, st, 16) || st > 0xFF) continue;
    row.state = static_cast<std::uint8_t>(st);
    if (!parse_number(uid, row.uid, 10) || !parse_number(inode, row.inode, 10)) continue;
    out.push_back(row);
  }
  return out;
}

namespace {

// A netlink socket for one request, closed when dropped.
struct NetlinkSocket {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  ~NetlinkSocket() {
    if (fd >= 0) ::close(fd);
  }
};

// The filter the kernel runs on each socket: local port == `local`, remote port == `remote`. A
// failed comparison jumps past the end, which rejects the socket.
struct PortFilter {
  inet_diag_bc_op local_op, local_port, remote_op, remote_port;
};

PortFilter port_filter(std::uint16_t local, std::uint16_t remote) {
  PortFilter f{};
  f.local_op = {INET_DIAG_BC_S_EQ, 8, static_cast<unsigned short>(sizeof f + 4)};
  f.local_port.no = local;
  f.remote_op = {INET_DIAG_BC_D_EQ, 8, static_cast<unsigned short>(sizeof f - 8 + 4)};
  f.remote_port.no = remote;
  return f;
}

Endpoint diag_endpoint(const __be32 (&addr)[4], __be16 port, bool v6) {
  Endpoint e;
  std::memcpy(e.addr.data(), addr, v6 ? 16 : 4);
  e.port = ntohs(port);
  e.v6 = v6;
  return e;
}

}  // namespace

std::optional<std::vector<Row>> diag_rows(const Endpoint& local, const Endpoint& remote) {
  NetlinkSocket sock;
  if (sock.fd < 0) return std::nullopt;

  // With both addresses known the kernel looks the one socket up in its hash; otherwise it walks
  // its sockets with the port filter.
  const bool exact = !is_unspecified(remote) && remote.v6 == local.v6;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
    nlattr filter_attr;
    PortFilter filter;
  } message{};
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = local.v6 ? AF_INET6 : AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;  // every state, as the tables list them
  if (exact) {
    message.header.nlmsg_len = NLMSG_LENGTH(sizeof message.request);
    message.header.nlmsg_flags = NLM_F_REQUEST;
    std::memcpy(message.request.id.idiag_src, local.addr.data(), local.v6 ? 16 : 4);
    std::memcpy(message.request.id.idiag_dst, remote.addr.data(), remote.v6 ? 16 : 4);
    message.request.id.idiag_sport = htons(local.port);
    message.request.id.idiag_dport = htons(remote.port);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  } else {
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.filter_attr.nla_len = sizeof message.filter_attr + sizeof message.filter;
    message.filter_attr.nla_type = INET_DIAG_REQ_BYTECODE;
    message.filter = port_filter(local.port, remote.port);
  }
  static_assert(sizeof message == sizeof(nlmsghdr) + sizeof(inet_diag_req_v2) + sizeof(nlattr) + sizeof(PortFilter));

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(sock.fd, &message, message.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) <
      0) {
    return std::nullopt;
  }

  std::vector<Row> rows;
  alignas(nlmsghdr) char buffer[16384];
  while (true) {
    ssize_t n = ::recv(sock.fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    auto left = static_cast<unsigned int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) return rows;
      if (h->nlmsg_type == NLMSG_ERROR) {
        // A socket looked up by its addresses that does not exist is an answer: there is none.
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        if (exact && h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && e->error == -ENOENT) return rows;
        return std::nullopt;
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      Row row;
      row.local = diag_endpoint(m->id.idiag_src, m->id.idiag_sport, local.v6);
      row.remote = diag_endpoint(m->id.idiag_dst, m->id.idiag_dport, local.v6);
      row.state = m->idiag_state;
      row.uid = m->idiag_uid;
      row.inode = m->idiag_inode;
      rows.push_back(row);
    }
    if (exact) return rows;  // the one answer of a lookup is not followed by an end mark
  }
}

}  // namespace authenticator::tcp_table
