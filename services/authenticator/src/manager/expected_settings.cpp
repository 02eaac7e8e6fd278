#include "authenticator/manager/expected_settings.hpp"

#include "authenticator/cloud_proxy/client.hpp"
#include "authenticator/settings.hpp"
#include "cli_config/endpoints.hpp"
#include "cli_config/paths.hpp"

namespace authenticator::manager {

namespace {

const std::string* lookup(const SpawnPlan& plan, std::string_view name) {
  for (const auto& [n, v] : plan.env) {
    if (n == name) return &v;
  }
  return nullptr;
}

}  // namespace

ServiceSettings default_service_settings(const SpawnPlan& plan, std::string_view profile) {
  ServiceSettings out;
  out.bind_addr = qnl_net::to_string(plan.bind_addr);

  const std::string* url_text = lookup(plan, "CLOUD_PROXY_BASE_URL");
  const std::string url_value = url_text != nullptr ? *url_text : std::string(cli_config::DEFAULT_CLOUD_PROXY_URL);
  if (auto url = cli_config::parse_http_url(url_value)) {
    out.cloud_proxy_base_url = cli_config::ensure_trailing_slash(std::move(*url)).href();
  } else {
    out.cloud_proxy_base_url = url_value;
  }

  if (const std::string* db = lookup(plan, "LOCAL_PROXY_DB_PATH")) {
    out.db_path = *db;
  } else {
    out.db_path = (cli_config::profile_state_dir(profile) / std::string(kCredentialDbFileName)).string();
  }

  const std::string* named = lookup(plan, "TARNU_PROFILE");
  out.profile = named != nullptr ? *named : std::string(profile);

  const std::string* version = lookup(plan, "TARNU_BUILD_VERSION");
  FingerprintPayload payload;  // the current payload version
  payload.bind_addr = out.bind_addr;
  payload.cloud_proxy_base_url = out.cloud_proxy_base_url;
  payload.build_version = version != nullptr ? *version : build_version();
  out.config_fingerprint = config_fingerprint(payload);
  return out;
}

std::optional<ReportedServiceIdentity> copy_optional_settings(const ReportedServiceIdentity& identity) {
  if (!identity.started_at && !identity.version && !identity.profile && !identity.bind_addr &&
      !identity.cloud_proxy_base_url && !identity.db_path && !identity.config_fingerprint) {
    return std::nullopt;
  }
  return identity;
}

bool optional_name_equals(const std::optional<ReportedServiceIdentity>& identity, const ServiceSettings& expected) {
  return identity && identity->config_fingerprint && *identity->config_fingerprint == expected.config_fingerprint;
}

SettingsComparison build_service_settings(std::optional<ReportedServiceIdentity> identity, ServiceSettings expected) {
  return SettingsComparison{identity ? std::move(*identity) : ReportedServiceIdentity{}, std::move(expected)};
}

}  // namespace authenticator::manager
