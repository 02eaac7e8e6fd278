#include "cli/launch.hpp"

#include <launcher/credential_reference.hpp>
#include <launcher/launch_run.hpp>

#include "cli/authenticator.hpp"
#include "cli/tree.hpp"

namespace cli {

std::string cli_version_text() {
  const std::string_view full = kVersion;
  return std::string(full.substr(0, full.find(' ')));
}

qnl_runtime::Task<qnl_error::Result<int>> run_launch_command(LaunchArgs args, const RunContext& context) {
  const cli_config::ResolvedConfig& resolved = context.config;
  launcher::LauncherConfigOverrides overrides;
  auto local = validated_endpoint("authenticator_base_url", resolved.authenticator_base_url.value);
  if (!local) co_return std::unexpected(std::move(local.error()));
  auto cloud = validated_endpoint("cloud_proxy_base_url", resolved.cloud_proxy_base_url.value);
  if (!cloud) co_return std::unexpected(std::move(cloud.error()));
  auto tenant = validated_endpoint("agent_base_url", resolved.agent_base_url.value);
  if (!tenant) co_return std::unexpected(std::move(tenant.error()));
  overrides.authenticator_base_url = std::move(*local);
  overrides.cloud_proxy_base_url = std::move(*cloud);
  overrides.tenant_ui_url = std::move(*tenant);
  overrides.profile = resolved.profile;
  overrides.environment = resolved.environment.value;
  overrides.project = resolved.project;
  overrides.client_version = cli_version_text();

  launcher::LaunchRequest request;
  if (context.credential_id) {
    auto resolving = launcher::resolve_credential_reference(resolved.profile, *context.credential_id);
    auto id = co_await std::move(resolving);
    if (!id) co_return std::unexpected(std::move(id.error()));
    request.credential_id = *id;
  }
  // Without a service of its own the launch talks to the configured one: it is started in the
  // background when it does not run (silently when it does). A launch without a program ends
  // before it would talk to any service, so it starts none.
  if (!args.embed_authenticator && args.program) {
    auto starting = ensure_authenticator_running(resolved, context.log_filter);
    auto started = co_await std::move(starting);
    if (!started) co_return std::unexpected(std::move(started.error()));
  }
  request.program = std::move(args.program);
  request.args = std::move(args.args);
  request.embed_authenticator = args.embed_authenticator;
  request.silent = quiet_requested(args);
  request.detailed = info_output_requested(args);
  request.headless = context.headless;
  request.version = cli_version_text();
  request.config = std::move(overrides).resolve();
  auto running = launcher::run_launch(std::move(request));
  co_return co_await std::move(running);
}

}  // namespace cli
