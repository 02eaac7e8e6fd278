#include "authenticator/service.hpp"

#include <sys/stat.h>

#include <atomic>
#include <variant>

#include "authenticator/http/router.hpp"
#include "authenticator/http/state.hpp"
#include "authenticator/logs/logging.hpp"
#include "authenticator/logs/runtime_log_hub.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_runtime/task_handle.hpp"

namespace authenticator {

namespace {

namespace log = proxy_utils::log;

bool is_loopback(const qnl_net::SocketAddr& a) {
  if (const auto* v4 = std::get_if<qnl_net::Ipv4Addr>(&a.ip)) return v4->octets[0] == 127;
  const auto& s = std::get<qnl_net::Ipv6Addr>(a.ip).segments;
  for (std::size_t i = 0; i < 7; ++i) {
    if (s[i] != 0) return false;
  }
  return s[7] == 1;
}

qnl_error::Result<std::shared_ptr<qnl_net::Server>> bind_address(qnl_runtime::Executor ex, qnl_net::SocketAddr addr,
                                                                qnl_net::Router router, qnl_net::ServerConfig config) {
  return qnl_net::Server::bind(ex, qnl_net::to_string(addr.ip), addr.port, std::move(router), std::move(config));
}

// Stops the server at the first SIGINT or SIGTERM.
qnl_runtime::Task<void> stop_on_signal(std::shared_ptr<qnl_net::Server> server) {
  (void)co_await qnl_runtime::shutdown_signal();
  server->shutdown();
}

}  // namespace

qnl_net::ServerConfig service_server_config(const qnl_net::SocketAddr& bind_addr) {
  qnl_net::ServerConfig config;
  config.body_limit = kRequestBodyLimit;
  config.loopback_guard = true;
  if (!is_loopback(bind_addr)) config.extra_allowed_hosts.push_back(qnl_net::to_string(bind_addr));
  return config;
}

qnl_runtime::Task<qnl_error::Result<void>> serve_local_service(ServiceSettings settings, CloudProxyClient cloud,
                                                              ServeOptions options) {
  auto executor = co_await qnl_runtime::asio::this_coro::executor;
  const qnl_net::SocketAddr bind_addr = settings.bind_addr;

  auto startup = co_await build_service_state(std::move(settings), std::move(cloud));
  if (options.ready) {
    if (startup) {
      options.ready(qnl_error::Result<void>{});
    } else {
      options.ready(std::unexpected(startup.error()));
    }
  }
  if (!startup) co_return std::unexpected(std::move(startup.error()));

  auto port = std::make_shared<std::atomic<std::uint16_t>>(bind_addr.port);
  qnl_net::Router router = build_router(startup->state, RouterOptions{port, options.socket_tables, bind_addr.ip});
  qnl_net::ServerConfig config = service_server_config(bind_addr);
  auto server = options.bind ? options.bind(std::move(router), std::move(config))
                             : bind_address(executor, bind_addr, std::move(router), std::move(config));
  if (!server) co_return std::unexpected(std::move(server.error()));
  port->store((*server)->port());

  TLOG_INFO("authenticator::http::server", "local proxy listening", log::field("addr", (*server)->local_address()));
  init_runtime_log_channel(executor, startup->runtime_logs);
  co_await start_posture_monitor(startup->state);
  start_background_monitors(executor, std::move(*startup), options.monitors);
  if (options.stop_on_signals) qnl_runtime::spawn_task(executor, stop_on_signal(*server));

  co_await (*server)->serve();
  close_runtime_log_channel();
  co_return qnl_error::Result<void>{};
}

qnl_runtime::Task<qnl_error::Result<void>> run_authenticator_in_process(ServiceSettings settings,
                                                                       std::optional<std::filesystem::path> logs_dir) {
  // Whatever the service creates (databases, logs, state) is for this user alone.
  ::umask(077);
  auto writer = init_authenticator_logging(std::move(logs_dir));
  auto finish = [&writer] {
    if (writer) writer->flush();
  };

  TLOG_INFO("authenticator", "Authenticator starting", log::field("bind_addr", qnl_net::to_string(settings.bind_addr)),
            log::field("cloud_proxy", settings.cloud_proxy.href()), log::field("db_path", settings.db_path.string()),
            log::field("profile", settings.profile.value_or("default")));

  auto cloud = validate_cloud_proxy_url(settings.cloud_proxy);
  if (!cloud) {
    finish();
    co_return std::unexpected(std::move(cloud.error()));
  }

  ServeOptions options;
  options.stop_on_signals = true;
  auto served = co_await serve_local_service(std::move(settings), std::move(*cloud), std::move(options));
  TLOG_INFO("authenticator", "Authenticator stopping");
  finish();
  co_return served;
}

}  // namespace authenticator
