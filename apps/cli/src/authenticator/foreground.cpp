#include "authenticator/settings.hpp"
#include "cli/authenticator.hpp"
#include "cli_config/endpoints.hpp"
#include "cli_config/paths.hpp"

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

}  // namespace cli
