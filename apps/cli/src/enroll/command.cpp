// `tarnu enroll`: the choice of branch, the default run through the interactive enrollment, and
// the providers and device identity every branch opens afresh.

#include <cstdio>

#include <launcher/auth_client.hpp>
#include <launcher/config.hpp>
#include <launcher/credentials/enrollment.hpp>
#include <launcher/credentials/enrollment_providers.hpp>
#include <qnl_device_id/device_id.hpp>

#include "cli/entry.hpp"
#include "cli/enroll.hpp"
#include "cli/tree.hpp"
#include "enroll/internal.hpp"

namespace cli {

namespace {

using qnl_error::Error;
using qnl_error::Result;

void write_all(std::string_view text, std::FILE* out) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

qnl_runtime::Task<Result<int>> run_default_enrollment(const cli_config::ResolvedConfig& config, bool json,
                                                      bool headless) {
  // 1. The launcher's environment file and variables: only the ACME settings are taken.
  auto env_config = launcher::LauncherConfig::from_env();
  if (!env_config) co_return std::unexpected(std::move(env_config.error()).context("Failed to load launcher env config"));

  // 2-4. The three base URLs, in this order.
  auto authenticator = validated_endpoint("authenticator_base_url", config.authenticator_base_url.value);
  if (!authenticator) co_return std::unexpected(std::move(authenticator.error()));
  auto cloud = validated_endpoint("cloud_proxy_base_url", config.cloud_proxy_base_url.value);
  if (!cloud) co_return std::unexpected(std::move(cloud.error()));
  auto tenant = validated_endpoint("agent_base_url", config.agent_base_url.value);
  if (!tenant) co_return std::unexpected(std::move(tenant.error()));

  // 5. The enrollment's configuration.
  launcher::LauncherConfig run_config;
  run_config.authenticator_base_url = *authenticator;
  run_config.cloud_proxy_base_url = std::move(*cloud);
  run_config.tenant_ui_url = std::move(*tenant);
  run_config.profile = config.profile;
  run_config.environment = config.environment.value;
  run_config.client_version = std::string(version_number());
  if (env_config->acme_directory_url) {
    run_config.acme_directory_url = env_config->acme_directory_url;
  } else if (auto configured = qnl_net::Url::parse(config.acme_directory_url.value)) {
    run_config.acme_directory_url = std::move(*configured);
  }
  run_config.acme_ca_cert = env_config->acme_ca_cert ? env_config->acme_ca_cert : config.acme_ca_cert;
  run_config.acme_poll_timeout = launcher::DEFAULT_ACME_POLL_TIMEOUT;

  // 6. The enrollment, its progress on standard error.
  launcher::credentials::EnrollmentRunOptions options;
  options.url_block_out = stderr;  // standard output holds only the result
  auto enrolling = launcher::credentials::run_enrollment(run_config, headless, true, std::move(options));
  auto enrolled = co_await std::move(enrolling);
  if (!enrolled) co_return std::unexpected(std::move(enrolled.error()));

  // 7. A scan by the local service, whatever its answer (or its absence).
  const auto client = launcher::AuthClient::create(std::move(*authenticator));
  auto scanning = client.trigger_enrollment_scan();
  co_await std::move(scanning);

  // 8. The credential's id.
  const std::string id = qnl_wire::format_uuid(*enrolled);
  if (json) {
    write_all("{\"credential_id\":\"" + id + "\"}\n", stdout);
  } else {
    write_all("Credential ID: " + id + "\n", stderr);
  }
  co_return 0;
}

}  // namespace

qnl_runtime::Task<Result<std::shared_ptr<const foundation::KeyProvider2>>> init_enroll_key_provider() {
  auto keys_task = launcher::credentials::init_credential_key_provider();
  auto keys = co_await std::move(keys_task);
  if (!keys) co_return std::unexpected(std::move(keys.error()).context("key provider init failed"));
  co_return std::move(*keys);
}

qnl_runtime::Task<Result<std::shared_ptr<const foundation::DigestProvider>>> init_enroll_digest_provider() {
  auto digests_task = launcher::credentials::init_digest_provider();
  auto digests = co_await std::move(digests_task);
  if (!digests) co_return std::unexpected(std::move(digests.error()).context("digest provider init failed"));
  co_return std::move(*digests);
}

qnl_runtime::Task<std::optional<qnl_wire::Uuid>> load_device_identity() {
  auto storage_task = qnl_device_id::open_device_id_storage(qnl_device_id::callers_device_id_config());
  auto storage = co_await std::move(storage_task);
  if (!storage) co_return std::nullopt;
  auto resolved_task = qnl_device_id::load_or_create_device_id(*storage);
  auto resolved = co_await std::move(resolved_task);
  if (!resolved) co_return std::nullopt;
  co_return resolved->device_id;
}

qnl_runtime::Task<Result<int>> run_enroll_command(EnrollArgs args, const cli_config::ResolvedConfig& config,
                                                  bool headless) {
  if (!args.command) {
    auto running = run_default_enrollment(config, args.json, headless);
    co_return co_await std::move(running);
  }
  if (std::holds_alternative<EnrollStatus>(*args.command)) {
    auto running = run_enroll_status(config);
    co_return co_await std::move(running);
  }
  if (auto* acme = std::get_if<AcmeArgs>(&*args.command)) {
    auto running = run_acme_step(std::move(*acme), config);
    co_return co_await std::move(running);
  }
  auto& scep = std::get<ScepArgs>(*args.command);
  auto running = run_scep_command(std::move(scep.command), config);
  co_return co_await std::move(running);
}

}  // namespace cli
