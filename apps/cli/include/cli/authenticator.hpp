#pragma once
// The `authenticator` command: the address a service is started on (and stopped at), and the
// foreground run of `authenticator start --foreground`, which is the service process itself.
//
//   auto target = cli::resolve_target_address(args.host, args.port, config.authenticator_base_url.value);
//   if (target && target->ignored_env) ... "warning: --host/--port provided; ignoring LOCAL_PROXY_BIND_ADDR env var"
//   auto settings = cli::foreground_settings(config, target->addr);   // "Invalid cloud_proxy_base_url"

#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/args.hpp"
#include "cli/values.hpp"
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

// The `authenticator` command; only `start --foreground` is part of this build.
qnl_runtime::Task<qnl_error::Result<int>> run_authenticator_command(AuthenticatorArgs args,
                                                                   const cli_config::ResolvedConfig& config);

// True for `authenticator start --foreground`, whose service sets up its own logging.
bool is_foreground_service(const Cmd& cmd);

}  // namespace cli
