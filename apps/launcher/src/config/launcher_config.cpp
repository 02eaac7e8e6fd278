// The launcher configuration: defaults, the environment's values and the profile name.

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "cli_config/endpoints.hpp"
#include "cli_config/paths.hpp"
#include "launcher/config.hpp"
#include "qnl_platform/paths.hpp"

namespace launcher {
namespace {

constexpr std::string_view kDefaultTenantUiUrl = "http://localhost:5111/";

// A variable's value when it is set, valid UTF-8 and not empty.
std::optional<std::string> non_empty_var(std::string_view name) {
  auto value = qnl_platform::env_var(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// A base URL variable: none when unset; when set (the empty text included) an http or https URL
// whose path then ends in "/".
qnl_error::Result<std::optional<qnl_net::Url>> base_url_var(std::string_view name) {
  auto url = cli_config::env_url(name);
  if (!url) return std::unexpected(std::move(url.error()));
  if (!*url) return std::optional<qnl_net::Url>();
  return std::optional<qnl_net::Url>(cli_config::ensure_trailing_slash(std::move(**url)));
}

}  // namespace

std::string_view default_profile_name() { return cli_config::DEFAULT_PROFILE; }

qnl_net::Url default_tenant_ui_url() {
  auto url = qnl_net::Url::parse(kDefaultTenantUiUrl);
  if (!url) {
    std::fprintf(stderr, "valid default tenant UI URL: %s\n", to_string(url.error()).c_str());
    std::abort();
  }
  return std::move(*url);
}

LauncherConfig LauncherConfigOverrides::resolve() && {
  LauncherConfig c;
  c.authenticator_base_url =
      authenticator_base_url ? std::move(*authenticator_base_url) : cli_config::default_local_proxy_url();
  c.cloud_proxy_base_url = cloud_proxy_base_url ? std::move(*cloud_proxy_base_url) : cli_config::default_cloud_proxy_url();
  c.tenant_ui_url = tenant_ui_url ? std::move(*tenant_ui_url) : default_tenant_ui_url();
  c.profile = profile ? std::move(*profile) : std::string(default_profile_name());
  c.environment = environment ? std::move(*environment) : std::string();
  c.client_version = client_version ? std::move(*client_version) : std::string();
  c.acme_directory_url = std::move(acme_directory_url);
  c.acme_ca_cert = std::move(acme_ca_cert);
  c.project = std::move(project);
  c.acme_poll_timeout = acme_poll_timeout.value_or(DEFAULT_ACME_POLL_TIMEOUT);
  return c;
}

std::optional<PollTimeout> parse_poll_timeout_secs(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return PollTimeout{value};
}

qnl_error::Result<std::string> resolve_launcher_profile() {
  load_launcher_env_file();
  std::string name = non_empty_var("TARNU_PROFILE").value_or(std::string(default_profile_name()));
  if (auto ok = cli_config::check_profile_name(name); !ok) {
    return std::unexpected(qnl_error::Error::from(std::move(ok.error())));
  }
  return name;
}

qnl_error::Result<LauncherConfig> LauncherConfig::from_env() {
  load_launcher_env_file();
  auto profile = resolve_launcher_profile();
  if (!profile) return std::unexpected(std::move(profile.error()));
  std::string environment = non_empty_var("TARNU_ENV").value_or(std::string());

  std::optional<qnl_net::Url> acme_directory_url;
  if (auto text = non_empty_var("ACME_DIRECTORY_URL")) {
    auto url = qnl_net::Url::parse(*text);
    if (!url) return qnl_error::fail("Invalid ACME_DIRECTORY_URL: " + to_string(url.error()));
    acme_directory_url = std::move(*url);
  }
  std::optional<std::string> acme_ca_cert = non_empty_var("ACME_CA_CERT");
  PollTimeout poll_timeout = DEFAULT_ACME_POLL_TIMEOUT;
  if (auto text = qnl_platform::env_var("ACME_POLL_TIMEOUT_SECS")) {
    poll_timeout = parse_poll_timeout_secs(*text).value_or(DEFAULT_ACME_POLL_TIMEOUT);
  }

  LauncherConfigOverrides overrides;
  auto authenticator = base_url_var("AUTHENTICATOR_BASE_URL");
  if (!authenticator) return std::unexpected(std::move(authenticator.error()));
  overrides.authenticator_base_url = std::move(*authenticator);
  auto cloud_proxy = base_url_var("CLOUD_PROXY_BASE_URL");
  if (!cloud_proxy) return std::unexpected(std::move(cloud_proxy.error()));
  overrides.cloud_proxy_base_url = std::move(*cloud_proxy);
  auto tenant_ui = base_url_var("TENANT_UI_URL");
  if (!tenant_ui) return std::unexpected(std::move(tenant_ui.error()));
  overrides.tenant_ui_url = std::move(*tenant_ui);

  overrides.profile = std::move(*profile);
  overrides.environment = std::move(environment);
  overrides.acme_directory_url = std::move(acme_directory_url);
  overrides.acme_ca_cert = std::move(acme_ca_cert);
  overrides.acme_poll_timeout = poll_timeout;
  return std::move(overrides).resolve();
}

}  // namespace launcher
