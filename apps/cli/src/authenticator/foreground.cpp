#include <cstdio>

#include "authenticator/service.hpp"
#include "authenticator/settings.hpp"
#include "cli/authenticator.hpp"
#include "cli_config/endpoints.hpp"
#include "cli_config/paths.hpp"
#include "term_style/style.hpp"

namespace cli {

qnl_error::Result<authenticator::ServiceSettings> foreground_settings(const cli_config::ResolvedConfig& config,
                                                                      const qnl_net::SocketAddr& target) {
  auto url = cli_config::parse_http_url(config.cloud_proxy_base_url.value);
  if (!url) return std::unexpected(std::move(url.error()).context("Invalid cloud_proxy_base_url"));
  const auto folder = cli_config::profile_state_dir(config.profile);
  authenticator::ServiceSettings s;
  s.cloud_proxy = cli_config::ensure_trailing_slash(std::move(*url));
  s.db_path = folder / std::string(authenticator::kCredentialDbFileName);
  // The rule packs belong to the profile as much as its credentials do.
  s.packs_db_path = folder / std::string(authenticator::kPacksDbFileName);
  s.profile = config.profile;
  s.bind_addr = target;
  return s;
}

bool is_foreground_service(const Cmd& cmd) {
  const auto* a = std::get_if<AuthenticatorArgs>(&cmd);
  if (a == nullptr) return false;
  const auto* start = std::get_if<AuthenticatorStart>(&a->command);
  return start != nullptr && start->foreground;
}

qnl_runtime::Task<qnl_error::Result<int>> run_authenticator_command(AuthenticatorArgs args,
                                                                   const cli_config::ResolvedConfig& config) {
  const auto* start = std::get_if<AuthenticatorStart>(&args.command);
  if (start == nullptr || !start->foreground) {
    co_return qnl_error::fail("the `authenticator` command is not yet available in this build");
  }
  auto target = resolve_target_address(start->host, start->port, config.authenticator_base_url.value);
  if (!target) co_return std::unexpected(std::move(target.error()));
  if (target->ignored_env) {
    const std::string line = term_style::warning_label() + " --host/--port provided; ignoring LOCAL_PROXY_BIND_ADDR env var\n";
    std::fputs(line.c_str(), stderr);
  }
  auto settings = foreground_settings(config, target->addr);
  if (!settings) co_return std::unexpected(std::move(settings.error()));

  std::optional<std::filesystem::path> logs_dir;
  if (auto dir = cli_config::ensure_profile_logs_dir(config.profile)) logs_dir = std::move(*dir);
  auto run = authenticator::run_authenticator_in_process(std::move(*settings), std::move(logs_dir));
  qnl_error::Result<void> done = co_await std::move(run);
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return 0;
}

}  // namespace cli
