#pragma once
// `tarnu diagnostic`: the road from this machine to the cloud, section by section. It makes the
// local service run, checks the cloud proxy's api/check-version over a connection of its own and
// reports DNS, local IP, proxy settings, remote IP, latency and TLS; then chooses and
// authenticates a credential, shows the device id, and probes the command-and-control channel.
// With --keep-open it watches the channel until Ctrl+C, one round trip per Enter or space.
//
//   int status = co_await cli::run_diagnostic(args, context.credential_id, config, headless, log_filter);
//
// Report lines go to standard output; the authentication lines and warnings to standard error.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/args.hpp"
#include "cli/connectivity_check.hpp"
#include "cli/diagnostic_report.hpp"
#include "cli_config/config.hpp"
#include "cli_config/paths.hpp"
#include "qnl_error/error.hpp"
#include "qnl_net/socket_addr.hpp"
#include "qnl_net/url.hpp"
#include "qnl_runtime/runtime.hpp"

namespace cli {

// The exit status, or the error that ended the run.
qnl_runtime::Task<qnl_error::Result<int>> run_diagnostic(DiagnosticArgs args, std::optional<std::string> credential_id,
                                                         const cli_config::ResolvedConfig& config, bool headless);

// The addresses of a lookup: IPv4 first, then IPv6, each ascending, each once.
std::pair<std::vector<qnl_net::IpAddr>, std::vector<qnl_net::IpAddr>> split_resolved_addresses(
    const std::vector<qnl_net::IpAddr>& addresses);

// The proxy line of a URL, from the proxy variables of `env` (HTTPS_PROXY, https_proxy,
// HTTP_PROXY, http_proxy for https; HTTP_PROXY, http_proxy otherwise) and NO_PROXY / no_proxy:
// "  proxy: none (direct connection)", "  proxy: none (direct — <host> is in NO_PROXY)" or
// "  proxy: <value>  (from env var)" with a password in the value shown as "***".
std::string proxy_settings_line(const qnl_net::Url& url, const cli_config::EnvLookup& env);

// The proxy value with the password of its user information replaced by "***".
std::string without_password(std::string_view proxy);

// The `client_ip` of a check-version answer in the outcome, when there is one.
std::optional<std::string> check_version_client_ip(const ConnectivityOutcome& outcome);

// The TLS section's lines (after "● TLS"), styled when `color`.
std::string tls_section_lines(const std::optional<TlsPeerInfo>& tls, std::string_view scheme, bool color);

}  // namespace cli
