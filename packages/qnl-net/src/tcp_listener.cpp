#include "qnl_net/tcp_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qnl_net {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

TcpListener& TcpListener::operator=(TcpListener&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

TcpListener::~TcpListener() {
  if (fd_ >= 0) ::close(fd_);
}

qnl_error::Result<TcpListener> TcpListener::bind(const SocketAddr& addr) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (const auto* v4 = std::get_if<Ipv4Addr>(&addr.ip)) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(addr.port);
    std::memcpy(&sin->sin_addr, v4->octets.data(), 4);
    len = sizeof(sockaddr_in);
  } else {
    const auto& v6 = std::get<Ipv6Addr>(addr.ip);
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(addr.port);
    sin6->sin6_scope_id = addr.scope_id;
    for (std::size_t i = 0; i < 8; ++i) {
      sin6->sin6_addr.s6_addr[2 * i] = static_cast<std::uint8_t>(v6.segments[i] >> 8);
      sin6->sin6_addr.s6_addr[2 * i + 1] = static_cast<std::uint8_t>(v6.segments[i] & 0xff);
    }
    len = sizeof(sockaddr_in6);
  }
  auto failed = [&](std::error_code ec) {
    return qnl_error::fail("failed to listen on " + to_string(addr) + ": " + ec.message());
  };
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed(last_error());
  TcpListener listener(fd);
  int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return failed(last_error());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&ss), len) != 0) return failed(last_error());
  if (::listen(fd, SOMAXCONN) != 0) return failed(last_error());
  return listener;
}

std::expected<SocketAddr, std::error_code> TcpListener::local_address() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::unexpected(last_error());
  SocketAddr out;
  if (ss.ss_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(&ss);
    Ipv4Addr v4;
    std::memcpy(v4.octets.data(), &sin->sin_addr, 4);
    out.ip = v4;
    out.port = ntohs(sin->sin_port);
    return out;
  }
  if (ss.ss_family == AF_INET6) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    Ipv6Addr v6;
    for (std::size_t i = 0; i < 8; ++i)
      v6.segments[i] = static_cast<std::uint16_t>(sin6->sin6_addr.s6_addr[2 * i] << 8 | sin6->sin6_addr.s6_addr[2 * i + 1]);
    out.ip = v6;
    out.port = ntohs(sin6->sin6_port);
    out.scope_id = sin6->sin6_scope_id;
    return out;
  }
  return std::unexpected(std::make_error_code(std::errc::address_family_not_supported));
}

}  // namespace qnl_net
