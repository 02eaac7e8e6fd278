#pragma once
// The HTTP/1.1 server: an accept loop that serves each connection in a task of its own, with
// keep-alive, chunked request and response bodies, streamed responses flushed piece by piece, a
// request body limit (413 past it), time-outs on reading and writing, the loopback guard, and a
// graceful stop.
//
//   auto server = qnl_net::Server::bind(rt.executor(), "127.0.0.1", 0, std::move(router), {});
//   if (!server) return server.error();
//   rt.spawn((*server)->serve());
//   ... (*server)->port() ...
//   (*server)->shutdown();   // stop accepting; in-flight requests finish within the grace time
//
// Loopback guard (on by default): the `Host` header must name a loopback host (localhost,
// 127.0.0.0/8, [::1]) with the listener's port, so a page whose name was rebound to 127.0.0.1
// cannot reach us; a request carrying an `Origin` that is not a loopback origin is refused. Both
// answer 403 before the request reaches the router.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_error/error.hpp"
#include "qnl_net/router.hpp"
#include "qnl_net/tcp_listener.hpp"
#include "qnl_runtime/runtime.hpp"

namespace qnl_net {

struct ServerConfig {
  // Largest request body accepted; longer ones get 413.
  std::size_t body_limit = 2 * 1024 * 1024;
  // Largest request head (request line and headers); longer ones get 431.
  std::size_t header_limit = 64 * 1024;
  // A connection waiting for its next request is closed after this long.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  // Time allowed to receive a whole request head, and then its body, once it has begun.
  std::chrono::milliseconds read_timeout{std::chrono::seconds(30)};
  // Time allowed for each write to the client.
  std::chrono::milliseconds write_timeout{std::chrono::seconds(30)};
  // How long `shutdown` lets requests in flight finish before their connections are closed.
  std::chrono::milliseconds shutdown_grace{std::chrono::seconds(5)};
  bool loopback_guard = true;
  // More `Host` values the guard accepts (exact, lower case, port included when one is sent).
  std::vector<std::string> extra_allowed_hosts;
};

// The guard's rules, for tests and for servers that apply them themselves.
bool is_loopback_host_header(std::string_view host, std::uint16_t port);
bool is_loopback_origin(std::string_view origin);

class Server : public std::enable_shared_from_this<Server> {
 public:
  // Binds a listener on `address` (an IP literal) and `port` (0: the system chooses). Fails on a
  // fault of the router's table or when the address cannot be bound.
  static qnl_error::Result<std::shared_ptr<Server>> bind(qnl_runtime::Executor ex, std::string_view address,
                                                          std::uint16_t port, Router router,
                                                          ServerConfig config = {});
  // A server on a listener bound beforehand; fails on a fault of the router's table or when the
  // socket cannot be taken over.
  static qnl_error::Result<std::shared_ptr<Server>> adopt(qnl_runtime::Executor ex, TcpListener listener,
                                                           Router router, ServerConfig config = {});
  ~Server();

  std::uint16_t port() const;
  // "127.0.0.1:3334", "[::1]:3334".
  std::string local_address() const;

  // Serves until `shutdown`, then returns once every connection has ended.
  Task<void> serve();
  // Stops accepting, closes idle connections at once and those still busy after the grace time.
  // Safe from any thread; later calls do nothing.
  void shutdown();

  // Connections being served now.
  std::size_t connection_count() const;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  static Task<void> serve_on_strand(std::shared_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qnl_net
