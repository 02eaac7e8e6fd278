#pragma once
// A TCP listener bound and listening before anything serves on it, so that its caller knows the
// port (the system's choice for port 0) before the server exists. A server takes it over with
// `Server::adopt`.
//
//   auto listener = qnl_net::TcpListener::bind({qnl_net::Ipv4Addr{{127, 0, 0, 1}}, 0});
//   auto addr = listener->local_address();             // 127.0.0.1:<port>
//   auto server = qnl_net::Server::adopt(ex, std::move(*listener), std::move(router));

#include <cstdint>
#include <system_error>
#include <utility>

#include "qnl_error/error.hpp"
#include "qnl_net/socket_addr.hpp"

namespace qnl_net {

class TcpListener {
 public:
  // Binds `addr` (address reuse on, close-on-exec) and listens. The failure names the address
  // and the system's reason.
  static qnl_error::Result<TcpListener> bind(const SocketAddr& addr);
  // Takes over an open, listening socket.
  static TcpListener from_native(int fd) { return TcpListener(fd); }

  TcpListener(TcpListener&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  TcpListener& operator=(TcpListener&& o) noexcept;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  ~TcpListener();

  // The address the system bound, or its error.
  std::expected<SocketAddr, std::error_code> local_address() const;
  int native_handle() const { return fd_; }
  // Gives up the socket (no longer closed here).
  int release() { return std::exchange(fd_, -1); }

 private:
  explicit TcpListener(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace qnl_net
