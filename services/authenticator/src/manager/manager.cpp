#include "authenticator/manager/manager.hpp"

#include <chrono>
#include <variant>

#include "authenticator/cloud_proxy/client.hpp"
#include "authenticator/settings.hpp"
#include "cli_config/paths.hpp"

namespace authenticator::manager {

namespace {

using namespace std::chrono_literals;
using qnl_error::fail;

constexpr int kExitChecks = 20;
constexpr auto kExitInterval = 200ms;

}  // namespace

AuthenticatorStatus build_unmanaged_status(std::string bind_addr, bool running, std::optional<HealthState> health,
                                           std::optional<HealthDetails> details,
                                           std::optional<SettingsComparison> settings, const ProxyStatePaths& paths) {
  AuthenticatorStatus s;
  s.bind_addr = std::move(bind_addr);
  s.log_path = paths.log_file;
  s.state_path = paths.state_file;
  s.details = std::move(details);
  s.settings = std::move(settings);
  s.running = running;
  s.health_state = health;
  s.managed = false;
  return s;
}

AuthenticatorStatus build_manager_probe(const ProxyStateFile& state, bool running, std::optional<HealthState> health,
                                        std::optional<HealthDetails> details,
                                        std::optional<SettingsComparison> settings, const ProxyStatePaths& paths) {
  AuthenticatorStatus s =
      build_unmanaged_status(state.bind_addr, running, health, std::move(details), std::move(settings), paths);
  s.started_at = state.started_at;
  s.pid = state.pid;
  s.log_path = state.log_path;
  s.managed = true;
  return s;
}

bool is_local_target(const qnl_net::SocketAddr& target) {
  if (const auto* v4 = std::get_if<qnl_net::Ipv4Addr>(&target.ip)) {
    return v4->octets[0] == 127 || *v4 == qnl_net::Ipv4Addr{};
  }
  const auto& v6 = std::get<qnl_net::Ipv6Addr>(target.ip);
  return v6 == qnl_net::Ipv6Addr{} || v6 == qnl_net::Ipv6Addr{{0, 0, 0, 0, 0, 0, 0, 1}};
}

std::optional<ProxyStateFile> live_recorded_service(const ProxyStatePaths& paths, std::optional<ProxyStateFile> state) {
  if (!state) return std::nullopt;
  // Gone, or the id now belongs to another process (after a crash or a reboot): stale.
  if (!process_exists(state->pid) || !is_service_process(state->pid, state->started_at)) {
    remove_proxy_state_file(paths.state_file);
    return std::nullopt;
  }
  return state;
}

qnl_runtime::Task<void> wait_for_process_exit(std::uint32_t pid) {
  for (int check = 0; check < kExitChecks; ++check) {
    if (!process_exists(pid)) co_return;
    co_await qnl_runtime::sleep(kExitInterval);
  }
}

qnl_runtime::Task<qnl_error::Result<StartOutcome>> start_authenticator_background(SpawnPlan plan, std::string profile) {
  auto paths = proxy_state_paths(profile);
  if (!paths) co_return std::unexpected(std::move(paths.error()));
  const std::string bind_text = qnl_net::to_string(plan.bind_addr);
  ServiceSettings expected = default_service_settings(plan, profile);

  auto read = read_proxy_state_file(paths->state_file);
  if (!read) co_return std::unexpected(std::move(read.error()));
  bool restart = false;
  if (auto state = live_recorded_service(*paths, std::move(*read))) {
    std::string recorded_addr = state->bind_addr;
    HealthProbe probe = co_await probe_health(std::move(recorded_addr));
    if (probe.state == HealthState::Healthy) {
      auto reported = probe.details ? copy_optional_settings(*probe.details) : std::nullopt;
      if (optional_name_equals(reported, expected)) {
        co_return StartOutcome{StartOutcome::AlreadyRunning,
                               build_manager_probe(*state, true, HealthState::Healthy, std::move(probe.details),
                                                   std::nullopt, *paths)};
      }
      const auto reported_pid = probe.details ? probe.details->pid : std::nullopt;
      if (reported_pid && *reported_pid == state->pid) {
        if (auto ended = terminate_authenticator_process(state->pid); !ended) co_return std::unexpected(std::move(ended.error()));
        co_await wait_for_process_exit(state->pid);
        restart = true;
        remove_proxy_state_file(paths->state_file);
      } else if (reported_pid) {
        remove_proxy_state_file(paths->state_file);
      }
    } else {
      // Ours, alive, and not answering healthy: a second service beside it would leave it
      // holding the address with nothing recording it. Stop it first.
      if (auto ended = terminate_authenticator_process(state->pid); !ended) co_return std::unexpected(std::move(ended.error()));
      co_await wait_for_process_exit(state->pid);
      remove_proxy_state_file(paths->state_file);
    }
  }

  std::string target_text = bind_text;
  HealthProbe at_target = co_await probe_health(std::move(target_text));
  if (at_target.state == HealthState::Healthy) {
    auto reported = at_target.details ? copy_optional_settings(*at_target.details) : std::nullopt;
    if (optional_name_equals(reported, expected)) {
      co_return StartOutcome{StartOutcome::AlreadyRunning,
                             build_unmanaged_status(bind_text, true, HealthState::Healthy, std::move(at_target.details),
                                                    std::nullopt, *paths)};
    }
    auto settings = build_service_settings(std::move(reported), std::move(expected));
    co_return StartOutcome{StartOutcome::UnmanagedInstance,
                           build_unmanaged_status(bind_text, true, HealthState::ConfigMismatch,
                                                  std::move(at_target.details), std::move(settings), *paths)};
  }

  if (auto dir = cli_config::ensure_profile_state_dir(profile); !dir) co_return std::unexpected(std::move(dir.error()));
  auto pid = spawn_authenticator(plan, paths->log_file);
  if (!pid) co_return std::unexpected(std::move(pid.error()));
  const ProxyStateFile record{*pid, unix_now_secs(), bind_text, paths->log_file.string()};
  if (auto written = write_proxy_state_file(paths->state_file, record); !written) {
    co_return std::unexpected(std::move(written.error()));
  }

  std::string wait_text = bind_text;
  const bool healthy = co_await wait_for_health(std::move(wait_text));
  if (healthy) {
    co_return StartOutcome{restart ? StartOutcome::Restarted : StartOutcome::Started,
                           build_manager_probe(record, true, HealthState::Healthy, std::nullopt, std::nullopt, *paths)};
  }
  (void)terminate_authenticator_process(*pid);
  co_await wait_for_process_exit(*pid);
  const std::string log = paths->log_file.string();
  if (process_exists(*pid)) {
    co_return fail("authenticator failed to become healthy; process still running (pid " + std::to_string(*pid) +
                   "). use 'tarnu authenticator stop' to terminate it. logs at " + log);
  }
  remove_proxy_state_file(paths->state_file);
  co_return fail("authenticator failed to become healthy; process stopped. check logs at " + log);
}

qnl_runtime::Task<qnl_error::Result<StopOutcome>> stop_authenticator(std::optional<qnl_net::SocketAddr> target,
                                                                     std::string profile, bool force) {
  auto paths = proxy_state_paths(profile);
  if (!paths) co_return std::unexpected(std::move(paths.error()));
  auto read = read_proxy_state_file(paths->state_file);
  if (!read) co_return std::unexpected(std::move(read.error()));
  if (auto state = live_recorded_service(*paths, std::move(*read))) {
    if (auto ended = terminate_authenticator_process(state->pid); !ended) co_return std::unexpected(std::move(ended.error()));
    co_await wait_for_process_exit(state->pid);
    remove_proxy_state_file(paths->state_file);
    co_return StopOutcome{StopOutcome::Stopped, std::nullopt};
  }

  qnl_net::SocketAddr addr;
  if (!target) {
    if (force) {
      co_return fail(
          "unable to resolve target bind address for forced stop; fix AUTHENTICATOR_BASE_URL/LOCAL_PROXY_BIND_ADDR and retry");
    }
    auto config = load_service_settings();
    addr = config ? config->bind_addr : builtin_service_settings().bind_addr;
  } else {
    if (force && !is_local_target(*target)) {
      co_return fail("refusing forced stop for non-local target " + qnl_net::to_string(*target) +
                     "; use a local bind address");
    }
    addr = *target;
  }
  const std::string target_text = qnl_net::to_string(addr);

  std::string probe_text = target_text;
  HealthProbe probe = co_await probe_health(std::move(probe_text));
  if (!probe.reachable() || probe.state == HealthState::Unhealthy) co_return StopOutcome{StopOutcome::NotRunning, std::nullopt};
  if (probe.state == HealthState::UnexpectedService) {
    co_return StopOutcome{StopOutcome::PortInUse,
                          build_unmanaged_status(target_text, false, HealthState::UnexpectedService, std::nullopt,
                                                 std::nullopt, *paths)};
  }
  if (!force) {
    co_return StopOutcome{StopOutcome::UnmanagedInstance,
                          build_unmanaged_status(target_text, true, HealthState::Healthy, std::move(probe.details),
                                                 std::nullopt, *paths)};
  }
  const std::optional<std::string> reported = probe.details ? probe.details->bind_addr : std::nullopt;
  if (!reported || !bind_addr_matches(target_text, *reported)) {
    co_return fail("refusing forced stop: health endpoint bind_addr mismatch (target " + target_text + ", reported " +
                   reported.value_or("unknown") + ")");
  }
  const std::optional<std::uint32_t> pid = probe.details->pid;
  if (!pid) {
    co_return fail(
        "unable to stop unmanaged authenticator automatically: running instance did not report pid in health response");
  }
  // The answer is anyone's to give: end the reported process only when it is the one serving
  // the target.
  if (!owns_listening_socket(*pid, addr)) {
    co_return fail("refusing forced stop: process " + std::to_string(*pid) + " does not own " + target_text);
  }
  if (auto ended = terminate_authenticator_process(*pid); !ended) co_return std::unexpected(std::move(ended.error()));
  co_await wait_for_process_exit(*pid);
  co_return StopOutcome{StopOutcome::ForcedTakeover, std::nullopt};
}

}  // namespace authenticator::manager
