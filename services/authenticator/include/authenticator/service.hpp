#pragma once
// Running the local service: build the state, bind, open the runtime-log channel, start the
// monitors and serve.
//
//   // The service process (`tarnu authenticator start --foreground`):
//   auto done = co_await authenticator::run_authenticator_in_process(settings, logs_dir);
//
//   // One entry serves every way of running it; the caller says where the listener comes from
//   // and hears once whether the state could be built:
//   authenticator::ServeOptions options;
//   options.bind = [&](qnl_net::Router r, qnl_net::ServerConfig c) { return adopt(listener, r, c); };
//   options.ready = [tx](qnl_error::Result<void> r) { ... };
//   co_await authenticator::serve_local_service(settings, std::move(cloud), std::move(options));
//
// Events (target, message): authenticator "Authenticator starting" {bind_addr, cloud_proxy,
// db_path, profile}; authenticator::http::server "local proxy listening" {addr}; authenticator
// "Authenticator stopping" on every way out once the cloud proxy URL was accepted.
//
// The server: loopback guard on (the bound address itself is also accepted as Host when the
// service was asked to listen elsewhere than loopback), request bodies up to 32 MiB (413 past
// it), requests from another user's connection refused (403).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "authenticator/cloud_proxy/client.hpp"
#include "authenticator/http/monitors.hpp"
#include "authenticator/settings.hpp"
#include "qnl_error/error.hpp"
#include "qnl_net/server.hpp"

namespace authenticator {

inline constexpr std::size_t kRequestBodyLimit = 32 * 1024 * 1024;

// The server settings of a service listening on `bind_addr`.
qnl_net::ServerConfig service_server_config(const qnl_net::SocketAddr& bind_addr);

struct ServeOptions {
  // Makes the server on its listener once the state stands. Default: binds `bind_addr`.
  std::function<qnl_error::Result<std::shared_ptr<qnl_net::Server>>(qnl_net::Router, qnl_net::ServerConfig)> bind;
  // Told once, as soon as the state is built (success) or could not be (the failure).
  std::function<void(const qnl_error::Result<void>&)> ready;
  // SIGINT and SIGTERM stop accepting and end the serving (the service process).
  bool stop_on_signals = false;
  MonitorBodies monitors = default_monitor_bodies();
  std::filesystem::path socket_tables = "/proc/net";
};

// Builds the state and serves until the server stops; the error of the state, or of the bind.
qnl_runtime::Task<qnl_error::Result<void>> serve_local_service(ServiceSettings settings, CloudProxyClient cloud,
                                                              ServeOptions options);

// The whole life of a service process: its logging (file in `logs_dir`), private file modes,
// "Authenticator starting", the URL check, `serve_local_service` with the signals as its stop,
// "Authenticator stopping".
qnl_runtime::Task<qnl_error::Result<void>> run_authenticator_in_process(ServiceSettings settings,
                                                                       std::optional<std::filesystem::path> logs_dir);

}  // namespace authenticator
