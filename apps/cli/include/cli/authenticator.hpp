#pragma once
// The `authenticator` command: `start` (a background service of this program's own executable, or
// with --foreground the service in this process), `stop` (--force) and `info`, with every line
// they print on standard error; and the quiet background start other commands run before they
// talk to the service.
//
//   auto target = cli::resolve_target_address(args.host, args.port, config.authenticator_base_url.value);
//   if (target && target->ignored_env) ... "warning: --host/--port provided; ignoring LOCAL_PROXY_BIND_ADDR env var"
//   auto settings = cli::foreground_settings(config, target->addr);   // "Invalid cloud_proxy_base_url"
//   auto plan = cli::build_spawn_plan(target->addr, config, log_filter);
//   co_await cli::ensure_authenticator_running(config, log_filter);    // silent when it runs

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/args.hpp"
#include "cli/values.hpp"
#include "authenticator/manager/manager.hpp"
#include "cli_config/config.hpp"
#include "qnl_error/error.hpp"
#include "qnl_net/socket_addr.hpp"
#include "qnl_runtime/runtime.hpp"

namespace authenticator {
struct ServiceSettings;
}

namespace cli {

struct TargetAddress {
  qnl_net::SocketAddr addr;
  // --host or --port was given while LOCAL_PROXY_BIND_ADDR is set: the variable was not read.
  bool ignored_env = false;
};

// --host/--port (127.0.0.1 and 3334 for the one not given); else LOCAL_PROXY_BIND_ADDR; else the
// host and port of the authenticator base URL (localhost as 127.0.0.1, 3334 unless the URL names
// another port than its scheme's). Errors: "invalid bind address in LOCAL_PROXY_BIND_ADDR",
// "Invalid authenticator_base_url", "authenticator_base_url is missing a host", "cannot derive
// bind address from authenticator_base_url host '<h>'; use --host/--port or LOCAL_PROXY_BIND_ADDR".
qnl_error::Result<TargetAddress> resolve_target_address(const std::optional<IpAddress>& host,
                                                        std::optional<std::uint16_t> port,
                                                        std::string_view authenticator_base_url);

// The settings of a foreground service: the configured cloud proxy URL (with a final "/"), both
// stores in the profile's state folder, the profile, the target address.
qnl_error::Result<authenticator::ServiceSettings> foreground_settings(const cli_config::ResolvedConfig& config,
                                                                      const qnl_net::SocketAddr& target);

// The plan of a background service at `target`: this executable with `authenticator start
// --foreground --host <ip> --port <port>`, and CLOUD_PROXY_BASE_URL (as configured),
// LOCAL_PROXY_DB_PATH, TARNU_PROFILE, TARNU_LOG (`log_filter`) and TARNU_BUILD_VERSION set.
// Error: "failed to resolve current executable".
qnl_error::Result<authenticator::manager::SpawnPlan> build_spawn_plan(const qnl_net::SocketAddr& target,
                                                                      const cli_config::ResolvedConfig& config,
                                                                      std::string_view log_filter);

// "59s", "1m 0s", "1h 0m", "1d 0h 0m"; "unknown" when `now` is before `started_at`.
std::string uptime_text(std::uint64_t now, std::uint64_t started_at);

// The status lines of a service (note, pid, uptime, health, details, base URLs, logs), each
// ending in a line feed, styled when `color`.
std::string authenticator_status_lines(const authenticator::manager::AuthenticatorStatus& status, std::uint64_t now,
                                       bool color);
// The same on standard error, now and with the process's colour decision.
void print_authenticator_status(const authenticator::manager::AuthenticatorStatus& status);
// "! Authenticator running with different config, restarting…", "✓ Authenticator restarted",
// then the status lines.
void print_restarted(const authenticator::manager::AuthenticatorStatus& status);

// The error of a running instance's bind address that does not read:
// "invalid bind address from running instance: <text>".
qnl_error::Error with_running_instance_bind_context(std::string_view text);

// The `authenticator` command. `log_filter` is the filter of this run's logging (handed to a
// background service); `quiet_if_running` leaves out the "already running" lines.
qnl_runtime::Task<qnl_error::Result<int>> run_authenticator_command(AuthenticatorArgs args,
                                                                   const cli_config::ResolvedConfig& config,
                                                                   std::string log_filter = {},
                                                                   bool quiet_if_running = false);

// The background start of commands that talk to the service: nothing printed when it already
// runs; an error when it cannot be made to run.
qnl_runtime::Task<qnl_error::Result<void>> ensure_authenticator_running(const cli_config::ResolvedConfig& config,
                                                                        std::string log_filter);

// True for `authenticator start --foreground`, whose service sets up its own logging.
bool is_foreground_service(const Cmd& cmd);

}  // namespace cli
