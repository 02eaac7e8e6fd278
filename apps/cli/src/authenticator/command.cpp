#include <cstdio>
#include <filesystem>
#include <system_error>

#include "authenticator/service.hpp"
#include "authenticator/settings.hpp"
#include "cli/authenticator.hpp"
#include "cli/tree.hpp"
#include "proxy_utils/logging.hpp"
#include "cli_config/paths.hpp"
#include "term_style/style.hpp"

namespace cli {

namespace {

namespace mgr = authenticator::manager;
using mgr::HealthState;
using mgr::StartOutcome;
using mgr::StopOutcome;
using term_style::paint;
using term_style::Style;

void write_err(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void say(std::string_view mark, std::initializer_list<Style> styles, std::string_view text) {
  write_err(paint(mark, styles, term_style::color_enabled()) + " " + std::string(text) + "\n");
}

void say_port_in_use(std::string_view addr) {
  say("!", {Style::Yellow},
      "Authenticator not detected; port " + paint(addr, {Style::Bold}, term_style::color_enabled()) +
          " is in use by another service");
}

constexpr std::string_view kCheck = "\u2713";
constexpr std::string_view kDot = "\u25cf";
constexpr std::string_view kCircle = "\u25cb";

qnl_runtime::Task<qnl_error::Result<int>> background_start(const AuthenticatorStart& args,
                                                           const cli_config::ResolvedConfig& config,
                                                           std::string log_filter, bool quiet_if_running) {
  auto target = resolve_target_address(args.host, args.port, config.authenticator_base_url.value);
  if (!target) co_return std::unexpected(std::move(target.error()));
  if (target->ignored_env) {
    write_err(term_style::warning_label() + " --host/--port provided; ignoring LOCAL_PROXY_BIND_ADDR env var\n");
  }
  auto plan = build_spawn_plan(target->addr, config, log_filter);
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  mgr::SpawnPlan first_plan = *plan;
  auto started = co_await mgr::start_authenticator_background(std::move(first_plan), config.profile);
  if (!started) co_return std::unexpected(std::move(started.error()));
  switch (started->kind) {
    case StartOutcome::Started:
      say(kCheck, {Style::Green}, "Authenticator started");
      print_authenticator_status(started->status);
      co_return 0;
    case StartOutcome::Restarted:
      print_restarted(started->status);
      co_return 0;
    case StartOutcome::AlreadyRunning:
      if (!quiet_if_running) {
        say(kDot, {Style::Blue}, "Authenticator already running");
        print_authenticator_status(started->status);
      }
      co_return 0;
    case StartOutcome::UnmanagedInstance: break;
  }
  // Another configuration serves the target without a record of ours: take it over.
  auto running_at = qnl_net::parse_socket_addr(started->status.bind_addr);
  if (!running_at) co_return std::unexpected(with_running_instance_bind_context(started->status.bind_addr));
  auto stopped = co_await mgr::stop_authenticator(*running_at, config.profile, true);
  if (!stopped) co_return std::unexpected(std::move(stopped.error()));
  auto again = co_await mgr::start_authenticator_background(std::move(*plan), config.profile);
  if (!again) co_return std::unexpected(std::move(again.error()));
  if (again->kind != StartOutcome::Started && again->kind != StartOutcome::Restarted) {
    co_return qnl_error::fail("failed to restart authenticator after force stop");
  }
  print_restarted(again->status);
  co_return 0;
}

// The line of a stop's outcome; false for an outcome that says nothing was stopped where a stop
// was forced (an unmanaged instance left running).
bool report_stop(const StopOutcome& outcome, bool takeover_line) {
  switch (outcome.kind) {
    case StopOutcome::Stopped: say(kCheck, {Style::Green}, "Authenticator stopped"); return true;
    case StopOutcome::ForcedTakeover:
      say(kCheck, {Style::Green},
          takeover_line ? "Authenticator stopped (forced takeover of unmanaged instance)" : "Authenticator stopped");
      return true;
    case StopOutcome::NotRunning: say(kCircle, {Style::Dim}, "Authenticator not running"); return true;
    case StopOutcome::PortInUse:
      say_port_in_use(outcome.status ? outcome.status->bind_addr : std::string());
      return true;
    case StopOutcome::UnmanagedInstance: return false;
  }
  return false;
}

qnl_runtime::Task<qnl_error::Result<int>> stop(const AuthenticatorStop& args, const cli_config::ResolvedConfig& config) {
  std::optional<qnl_net::SocketAddr> target;
  if (auto resolved = resolve_target_address(std::nullopt, std::nullopt, config.authenticator_base_url.value)) {
    target = resolved->addr;
  }
  auto first = co_await mgr::stop_authenticator(target, config.profile, args.force);
  if (!first) co_return std::unexpected(std::move(first.error()));
  if (report_stop(*first, true)) co_return 0;
  // A service without a record of ours answers: stop it as a forced stop would, and say what the
  // second attempt found.
  auto second = co_await mgr::stop_authenticator(target, config.profile, true);
  if (!second) co_return std::unexpected(std::move(second.error()));
  if (report_stop(*second, false)) co_return 0;
  co_return qnl_error::fail("failed to stop unmanaged authenticator");
}

qnl_runtime::Task<qnl_error::Result<int>> info(const cli_config::ResolvedConfig& config) {
  auto paths = mgr::proxy_state_paths(config.profile);
  if (!paths) co_return std::unexpected(std::move(paths.error()));
  auto read = mgr::read_proxy_state_file(paths->state_file);
  if (!read) co_return std::unexpected(std::move(read.error()));
  std::optional<mgr::ProxyStateFile> state = mgr::live_recorded_service(*paths, std::move(*read));

  auto settings = authenticator::load_service_settings();
  const qnl_net::SocketAddr configured =
      settings ? settings->bind_addr : authenticator::builtin_service_settings().bind_addr;
  const std::string probe_addr = state ? state->bind_addr : qnl_net::to_string(configured);
  std::string probe_text = probe_addr;
  mgr::HealthProbe probe = co_await mgr::probe_health(std::move(probe_text));
  // Something else serves the recorded address.
  if (probe.state == HealthState::UnexpectedService) state.reset();

  mgr::AuthenticatorStatus status;
  status.managed = state.has_value();
  if (state) {
    status.pid = state->pid;
    status.started_at = state->started_at;
    status.log_path = state->log_path;
  } else {
    status.log_path = paths->log_file;
  }
  status.state_path = paths->state_file;
  status.bind_addr = probe_addr;
  status.details = std::move(probe.details);
  status.health_state = probe.state;
  status.running = state.has_value() || probe.state == HealthState::Healthy;

  if (status.running) {
    say(kDot, {Style::Green}, "Authenticator running");
    print_authenticator_status(status);
  } else if (status.health_state == HealthState::UnexpectedService) {
    say_port_in_use(probe_addr);
  } else {
    say(kCircle, {Style::Dim}, "Authenticator not running");
    const bool color = term_style::color_enabled();
    write_err("  " + paint("start with:", {Style::Dim}, color) + " " +
              paint("tarnu authenticator start", {Style::Cyan}, color) + "\n");
  }
  co_return 0;
}

qnl_runtime::Task<qnl_error::Result<int>> foreground(const AuthenticatorStart& args,
                                                     const cli_config::ResolvedConfig& config) {
  auto target = resolve_target_address(args.host, args.port, config.authenticator_base_url.value);
  if (!target) co_return std::unexpected(std::move(target.error()));
  if (target->ignored_env) {
    write_err(term_style::warning_label() + " --host/--port provided; ignoring LOCAL_PROXY_BIND_ADDR env var\n");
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

}  // namespace

qnl_error::Result<mgr::SpawnPlan> build_spawn_plan(const qnl_net::SocketAddr& target,
                                                   const cli_config::ResolvedConfig& config,
                                                   std::string_view log_filter) {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return std::unexpected(qnl_error::Error(ec.message() + " (os error " + std::to_string(ec.value()) + ")")
                               .context("failed to resolve current executable"));
  }
  mgr::SpawnPlan plan;
  plan.program = program;
  plan.args = {"authenticator", "start", "--foreground", "--host", qnl_net::to_string(target.ip),
               "--port", std::to_string(target.port)};
  const auto db = cli_config::profile_state_dir(config.profile) / std::string(authenticator::kCredentialDbFileName);
  plan.env = {{"CLOUD_PROXY_BASE_URL", config.cloud_proxy_base_url.value},
              {"LOCAL_PROXY_DB_PATH", db.string()},
              {"TARNU_PROFILE", config.profile},
              {proxy_utils::kLogFilterEnv, std::string(log_filter)},
              {"TARNU_BUILD_VERSION", std::string(kVersion)}};
  plan.bind_addr = target;
  return plan;
}

qnl_runtime::Task<qnl_error::Result<int>> run_authenticator_command(AuthenticatorArgs args,
                                                                   const cli_config::ResolvedConfig& config,
                                                                   std::string log_filter, bool quiet_if_running) {
  if (const auto* start = std::get_if<AuthenticatorStart>(&args.command)) {
    if (start->foreground) {
      auto run = foreground(*start, config);
      co_return co_await std::move(run);
    }
    auto run = background_start(*start, config, std::move(log_filter), quiet_if_running);
    co_return co_await std::move(run);
  }
  if (const auto* s = std::get_if<AuthenticatorStop>(&args.command)) {
    auto run = stop(*s, config);
    co_return co_await std::move(run);
  }
  auto run = info(config);
  co_return co_await std::move(run);
}

qnl_runtime::Task<qnl_error::Result<void>> ensure_authenticator_running(const cli_config::ResolvedConfig& config,
                                                                        std::string log_filter) {
  AuthenticatorArgs args{AuthenticatorStart{}};
  auto run = run_authenticator_command(std::move(args), config, std::move(log_filter), true);
  auto done = co_await std::move(run);
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return qnl_error::Result<void>{};
}

}  // namespace cli
