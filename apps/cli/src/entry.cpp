#include "cli/entry.hpp"

#include <algorithm>
#include <filesystem>

#include <auth_flow/auth_flow.hpp>
#include <cli_config/endpoints.hpp>
#include <cli_config/paths.hpp>
#include <launcher/intercept.hpp>
#include <proxy_utils/log.hpp>
#include <proxy_utils/logging.hpp>

#include "cli/authenticator.hpp"
#include "cli/bundle.hpp"
#include "cli/credential.hpp"
#include "cli/diagnostic.hpp"
#include "cli/enroll.hpp"
#include "cli/launch.hpp"
#include "cli/log_command.hpp"
#include "cli/posture_command.hpp"
#include "cli/setup.hpp"
#include "term_style/style.hpp"

namespace cli {

using namespace term_style;
namespace {

constexpr std::string_view kAgentNames[] = {"aider", "crush", "claude"};

bool is_agent_name(std::string_view s) {
  return std::find(std::begin(kAgentNames), std::end(kAgentNames), s) != std::end(kAgentNames);
}

// The subcommands whose names the shorthand must not shadow, read from the definition.
bool names_subcommand(std::string_view word) {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    const Command root = build_root_command();
    for (const auto& c : root.subcommands()) out.push_back(c.name());
    return out;
  }();
  return std::find(names.begin(), names.end(), word) != names.end();
}

void write_all(std::string_view text, std::FILE* out) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

using ArmResult = qnl_error::Result<int>;

// The error of a command whose body is not part of this build.
std::unexpected<qnl_error::Error> not_available(std::string_view name) {
  return qnl_error::fail("the `" + std::string(name) + "` command is not yet available in this build");
}

ArmResult config_arm(const ConfigCmdArgs& args, const RunContext& ctx) {
  const auto& list = std::get<ConfigList>(args.command);
  return cli_config::print_config_list(ctx.config, list.verbose);
}

// The browser sign-in, against the configured tenant UI.
qnl_runtime::Task<ArmResult> auth_arm(AuthFlowArgs args, const RunContext& ctx) {
  auto url = validated_endpoint("agent_base_url", ctx.config.agent_base_url.value);
  if (!url) co_return std::unexpected(std::move(url.error()));
  auth_flow::AuthFlowConfig config;
  config.tenant_ui_url = std::move(*url);
  auth_flow::Args flow_args{args.raw_identity_token, args.quiet};
  auto done = co_await auth_flow::run_auth_flow(flow_args, std::move(config));
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return 0;
}

ArmResult setup_arm(const SetupArgs& args) {
  auto done = run_setup(args);
  if (!done) return std::unexpected(std::move(done.error()));
  return 0;
}

// Command interception: the checks, then the decision and the run (the command's exit code).
qnl_runtime::Task<ArmResult> cmd_arm(CmdArgs args, const RunContext& ctx) {
  auto url = validated_endpoint("authenticator_base_url", ctx.config.authenticator_base_url.value);
  if (!url) co_return std::unexpected(std::move(url.error()));
  const bool errors_to_log = args.verbose <= args.quiet;
  auto run = launcher::run_cmd_command(std::move(*url), ctx.credential_id, ctx.config.profile, std::move(args.command),
                                       errors_to_log);
  ArmResult code = co_await std::move(run);
  co_return code;
}

ArmResult dispatch(const Cmd& cmd, const RunContext& ctx) {
  if (const auto* a = std::get_if<ConfigCmdArgs>(&cmd)) return config_arm(*a, ctx);
  if (const auto* a = std::get_if<SetupArgs>(&cmd)) return setup_arm(*a);
  // enroll, device-id, diagnostic bundle (the others run before).
  return not_available(subcommand_name(cmd));
}

std::optional<proxy_utils::log::Level> to_event_level(LogLevel level) {
  using L = proxy_utils::log::Level;
  switch (level) {
    case LogLevel::Off: return std::nullopt;
    case LogLevel::Error: return L::Error;
    case LogLevel::Warn: return L::Warn;
    case LogLevel::Info: return L::Info;
    case LogLevel::Debug: return L::Debug;
    case LogLevel::Trace: return L::Trace;
  }
  return std::nullopt;
}

void print_root_help(const std::vector<std::string>& args) {
  const Command root = build_root_command();
  std::string bin = args.empty() ? std::string("tarnu") : args[0].substr(args[0].find_last_of("/\\") + 1);
  write_all(render_help({&root}, bin.empty() || !is_valid_utf8(bin) ? "tarnu" : bin, false), stdout);
}

}  // namespace

std::vector<std::string> rewrite_agent_shorthand(std::vector<std::string> args) {
  if (args.size() < 2) return args;
  const std::string first = args[1];
  if (!first.empty() && first.front() == '-') return args;
  if (is_agent_name(first)) {
    if (!names_subcommand(first)) {
      args.insert(args.begin() + 1, "launch");
      return args;
    }
  }
  const auto sep = first.find_last_of("/\\");
  if (sep != std::string::npos) {
    const std::string file = first.substr(sep + 1);
    if (is_agent_name(file)) {
      args[1] = file;
      args.insert(args.begin() + 2, first);
      args.insert(args.begin() + 1, "launch");
    }
  }
  return args;
}

int print_error(const qnl_error::Error& error, std::FILE* out) {
  write_all(error_label() + " " + error.alternate() + "\n", out);
  return 1;
}

void warn_deprecated_env(const EnvLookup& env, std::FILE* out) {
  static constexpr std::pair<std::string_view, std::string_view> deprecated[] = {
      {"TENANT_UI_URL", "TENANT_UI_URL is deprecated, use AGENT_BASE_URL instead"},
      {"PROFILE", "PROFILE is deprecated, use TARNU_PROFILE instead"}};
  std::string text;
  for (auto [name, message] : deprecated) {
    auto v = env(name);
    if (!v || !is_valid_utf8(*v)) continue;
    text += warning_label() + " " + std::string(message) + "\n";
  }
  write_all(text, out);
}

bool quiet_run(const Cli& cli) {
  if (!cli.command) return false;
  const auto* cmd = std::get_if<CmdArgs>(&*cli.command);
  return cmd != nullptr && cmd->verbose <= cmd->quiet;
}

bool version_gated(const Cmd& cmd) {
  return !std::holds_alternative<ConfigCmdArgs>(cmd) && !std::holds_alternative<DiagnosticArgs>(cmd) &&
         !std::holds_alternative<SetupArgs>(cmd);
}

std::expected<cli_config::ResolvedConfig, std::string> load_run_config(const Cli& cli) {
  auto config = cli_config::load_config(cli_config::builtin_config_defaults(), cli.config, false);
  if (!config) return std::unexpected(cli_config::to_string(config.error()));
  return std::move(*config);
}

std::optional<proxy_utils::log::Level> run_log_level(const Cli& cli) {
  auto level = launch_log_level(cli);
  if (!level) return std::nullopt;
  return to_event_level(*level);
}

// The authenticator's run logs under the base name that `log tail --service authenticator` and the
// diagnostic bundle read, so its own log is found.
std::optional<std::string> run_log_file_name(const Cli& cli) {
  if (cli.command && std::holds_alternative<AuthenticatorArgs>(*cli.command)) return "qv-authenticator.log";
  return std::nullopt;
}

qnl_error::Result<qnl_net::Url> validated_endpoint(std::string_view field, std::string_view text) {
  auto url = cli_config::parse_http_url(text);
  if (!url) return std::unexpected(std::move(url.error()).context("Invalid " + std::string(field)));
  return cli_config::ensure_trailing_slash(std::move(*url));
}

qnl_runtime::Task<int> run(std::vector<std::string> args, VersionFetch fetch) {
  // 1. Parse. Help, version and usage errors end the run here with their own status.
  auto parsed = try_parse_cli(args, process_env());
  if (!parsed) {
    const ParseExit& e = parsed.error();
    write_all(e.text, e.to_stdout ? stdout : stderr);
    co_return e.status;
  }
  const Cli& cli = *parsed;
  const bool quiet = quiet_run(cli);

  // 2. Deprecation warnings.
  if (!quiet) warn_deprecated_env(process_env());

  // 3. Configuration.
  auto config = load_run_config(cli);
  if (!config) {
    write_all(error_label() + " " + config.error() + "\n", stderr);
    co_return 1;
  }

  // 4. Logging, in the profile's log folder (or the set-up's fallback when it cannot be made). A
  // foreground service sets up its own, once it has checked its configuration.
  proxy_utils::LoggingHandle logging;
  if (!cli.command || !is_foreground_service(*cli.command)) {
    std::optional<std::filesystem::path> logs_dir;
    if (auto dir = cli_config::ensure_profile_logs_dir(config->profile)) logs_dir = std::move(*dir);
    logging = proxy_utils::init_process_logging(logs_dir, run_log_level(cli), run_log_file_name(cli), std::nullopt);
  }

  // 5. The explicit version check, alone.
  if (cli.version_check) {
    std::string base = config->cloud_proxy_base_url.value;
    const VersionStatus status = co_await check_version(std::move(base), false, std::move(fetch));
    switch (status) {
      case VersionStatus::Ok: co_return 0;
      case VersionStatus::DeprecatedSoon: co_return 2;
      case VersionStatus::NotSupported: co_return 1;
    }
    co_return 0;
  }

  // 6. No subcommand: the help.
  if (!cli.command) {
    print_root_help(args);
    co_return 0;
  }

  // 7. The version gate.
  if (version_gated(*cli.command)) {
    std::string base = config->cloud_proxy_base_url.value;
    const VersionStatus status = co_await check_version(std::move(base), quiet, std::move(fetch));
    if (status == VersionStatus::NotSupported) co_return 1;
  }

  // 8. The subcommand.
  const RunContext context{*config, cli.credential_id, cli.headless, logging.filter.value_or(std::string())};
  const int code = co_await run_command(*cli.command, context);
  co_return code;
}

qnl_runtime::Task<int> run(std::vector<std::string> args) {
  VersionFetch fetch = http_version_fetch();
  const int code = co_await run(std::move(args), std::move(fetch));
  co_return code;
}

qnl_runtime::Task<int> run_command(const Cmd& cmd, const RunContext& context) {
  if (const auto* a = std::get_if<AuthFlowArgs>(&cmd)) {
    ArmResult signed_in = co_await auth_arm(*a, context);
    if (signed_in) co_return *signed_in;
    co_return print_error(signed_in.error());
  }
  if (const auto* a = std::get_if<CredentialArgs>(&cmd)) {
    const int code = co_await run_credential_command(*a, context.config);
    co_return code;
  }
  if (const auto* a = std::get_if<AuthenticatorArgs>(&cmd)) {
    auto running = run_authenticator_command(*a, context.config, context.log_filter);
    ArmResult done = co_await std::move(running);
    if (done) co_return *done;
    co_return print_error(done.error());
  }
  if (const auto* a = std::get_if<DiagnosticArgs>(&cmd); a != nullptr && !a->command) {
    auto running = run_diagnostic(*a, context.credential_id, context.config, context.headless);
    ArmResult done = co_await std::move(running);
    if (done) co_return *done;
    co_return print_error(done.error());
  }
  if (const auto* a = std::get_if<EnrollArgs>(&cmd)) {
    auto running = run_enroll_command(*a, context.config, context.headless);
    ArmResult done = co_await std::move(running);
    if (done) co_return *done;
    co_return print_error(done.error());
  }
  if (const auto* a = std::get_if<PostureArgs>(&cmd)) {
    const int code = co_await run_posture_command(*a);
    co_return code;
  }
  if (const auto* a = std::get_if<LaunchArgs>(&cmd)) {
    auto running = run_launch_command(*a, context);
    ArmResult done = co_await std::move(running);
    if (done) co_return *done;
    co_return print_error(done.error());
  }
  if (std::holds_alternative<DeviceIdArgs>(cmd)) {
    auto showing = show_device_identity();
    const int code = co_await std::move(showing);
    co_return code;
  }
  if (const auto* a = std::get_if<DiagnosticArgs>(&cmd); a != nullptr && a->command) {
    BundleArgs bundle = std::get<DiagnosticBundle>(*a->command).args;
    auto running = create_diagnostic_bundle(std::move(bundle), context.config);
    ArmResult done = co_await std::move(running);
    if (done) co_return *done;
    co_return print_error(done.error());
  }
  if (const auto* a = std::get_if<LogArgs>(&cmd)) {
    auto logs = run_log_command(*a);
    qnl_error::Result<void> done = co_await std::move(logs);
    if (done) co_return 0;
    co_return print_error(done.error());
  }
  ArmResult result = std::unexpected(qnl_error::Error(""));
  if (const auto* a = std::get_if<CmdArgs>(&cmd)) {
    auto running = cmd_arm(*a, context);
    result = co_await std::move(running);
  } else {
    result = dispatch(cmd, context);
  }
  if (result) co_return *result;
  const auto* as_cmd = std::get_if<CmdArgs>(&cmd);
  if (as_cmd != nullptr && as_cmd->verbose <= as_cmd->quiet) {
    // An agent runs `cmd` and reads only its status: the failure goes to the log.
    TLOG_ERROR("tarnu", result.error().alternate());
    co_return 1;
  }
  co_return print_error(result.error());
}

}  // namespace cli
