#include "authenticator/embedded.hpp"

#include <memory>

#include "proxy_utils/log.hpp"

namespace authenticator {

qnl_runtime::Task<qnl_error::Result<void>> run_embedded_authenticator(qnl_net::TcpListener listener,
                                                                     ServiceSettings config,
                                                                     EmbeddedReadySender ready) {
  TLOG_INFO("authenticator", "Authenticator starting (embedded)...");
  auto cloud = validate_cloud_proxy_url(config.cloud_proxy);
  if (!cloud) {
    (void)ready.send(std::unexpected(cloud.error().alternate()));
    co_return std::unexpected(std::move(cloud.error()));
  }
  auto addr = listener.local_address();
  if (!addr) co_return qnl_error::fail(addr.error().message());  // readiness dropped unsent
  config.bind_addr = *addr;

  // The listener and the readiness sender are handed to the serving steps through shared cells:
  // the options' functions must be copyable.
  auto held_listener = std::make_shared<std::optional<qnl_net::TcpListener>>(std::move(listener));
  auto held_ready = std::make_shared<EmbeddedReadySender>(std::move(ready));
  auto executor = co_await qnl_runtime::asio::this_coro::executor;
  ServeOptions options;
  options.ready = [held_ready](const qnl_error::Result<void>& state) {
    if (state) {
      (void)held_ready->send(EmbeddedReadiness{});
    } else {
      (void)held_ready->send(std::unexpected(state.error().alternate()));
    }
  };
  options.bind = [held_listener, executor](qnl_net::Router router, qnl_net::ServerConfig server_config)
      -> qnl_error::Result<std::shared_ptr<qnl_net::Server>> {
    if (!*held_listener) return qnl_error::fail("the listener was already taken");
    qnl_net::TcpListener l = std::move(**held_listener);
    held_listener->reset();
    return qnl_net::Server::adopt(executor, std::move(l), std::move(router), std::move(server_config));
  };
  co_return co_await serve_local_service(std::move(config), std::move(*cloud), std::move(options));
}

qnl_runtime::Task<void> embedded_authenticator_task(qnl_net::TcpListener listener, ServiceSettings config,
                                                    EmbeddedReadySender ready) {
  auto result = co_await run_embedded_authenticator(std::move(listener), std::move(config), std::move(ready));
  if (!result) TLOG_ERROR("launcher", "Embedded authenticator exited with error: " + result.error().alternate());
}

}  // namespace authenticator
