#pragma once
// Process control of the local service as a background process: start (reusing a healthy
// instance of the same configuration, restarting a managed one whose configuration changed),
// stop (the recorded instance; by force, an unmanaged one that holds a local target), and the
// status record the `authenticator` command prints.
//
//   auto started = co_await authenticator::manager::start_authenticator_background(plan, "default");
//   switch (started->kind) { case StartOutcome::Started: ... "✓ Authenticator started" }
//   auto stopped = co_await authenticator::manager::stop_authenticator(target, "default", false);
//
// A process is ended only once it is known to be ours: a recorded pid must still be a service
// this program started at the recorded time (else the record is stale and is dropped), and the
// pid an unmanaged instance reports must own the listening socket of the target.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "authenticator/manager/expected_settings.hpp"
#include "authenticator/manager/health.hpp"
#include "authenticator/manager/process.hpp"
#include "authenticator/manager/state_file.hpp"
#include "qnl_error/error.hpp"
#include "qnl_net/socket_addr.hpp"
#include "qnl_runtime/runtime.hpp"

namespace authenticator::manager {

struct AuthenticatorStatus {
  std::optional<std::uint64_t> started_at;
  std::optional<HealthDetails> details;
  std::string bind_addr;  // the address probed
  std::filesystem::path log_path;
  std::filesystem::path state_path;
  std::optional<std::uint32_t> pid;  // from the state file
  bool running = false;
  bool managed = false;  // a live state file of this profile describes it
  std::optional<HealthState> health_state;  // none: nothing answered
  std::optional<SettingsComparison> settings;
};

// The status of the instance a state file records.
AuthenticatorStatus build_manager_probe(const ProxyStateFile& state, bool running, std::optional<HealthState> health,
                                        std::optional<HealthDetails> details,
                                        std::optional<SettingsComparison> settings, const ProxyStatePaths& paths);
// The status of an instance found only at an address (no pid, no start time, not managed).
AuthenticatorStatus build_unmanaged_status(std::string bind_addr, bool running, std::optional<HealthState> health,
                                           std::optional<HealthDetails> details,
                                           std::optional<SettingsComparison> settings, const ProxyStatePaths& paths);

struct StartOutcome {
  enum Kind : std::uint8_t { Started, Restarted, AlreadyRunning, UnmanagedInstance };
  Kind kind;
  AuthenticatorStatus status;
};

struct StopOutcome {
  enum Kind : std::uint8_t { Stopped, ForcedTakeover, NotRunning, UnmanagedInstance, PortInUse };
  Kind kind;
  std::optional<AuthenticatorStatus> status;
};

// Up to 20 checks, 200 ms apart, until the process is gone.
qnl_runtime::Task<void> wait_for_process_exit(std::uint32_t pid);

// Makes sure a service of the plan runs at the plan's address, recorded in the profile's state
// file. Errors: the state file's, the spawn's, a failed terminate of a service to restart, and
// "authenticator failed to become healthy; process stopped. check logs at <log>" (or "...; process
// still running (pid N). use 'tarnu authenticator stop' to terminate it. logs at <log>").
qnl_runtime::Task<qnl_error::Result<StartOutcome>> start_authenticator_background(SpawnPlan plan, std::string profile);

// Stops the recorded service; without one, reports what answers at the target (none: the address
// of the service's own configuration) and, when forced, ends an unmanaged service there. Errors:
// "unable to resolve target bind address for forced stop; fix AUTHENTICATOR_BASE_URL/LOCAL_PROXY_BIND_ADDR
// and retry", "refusing forced stop for non-local target <t>; use a local bind address",
// "refusing forced stop: health endpoint bind_addr mismatch (target <t>, reported <r>)",
// "unable to stop unmanaged authenticator automatically: running instance did not report pid in
// health response", "refusing forced stop: process <pid> does not own <t>".
qnl_runtime::Task<qnl_error::Result<StopOutcome>> stop_authenticator(std::optional<qnl_net::SocketAddr> target,
                                                                     std::string profile, bool force);

// Whether a forced stop may address `target`: IPv4 127.0.0.0/8 or 0.0.0.0, IPv6 ::1 or ::.
bool is_local_target(const qnl_net::SocketAddr& target);

// The recorded service behind a state file, when it is still alive and still ours; a stale file
// (process gone, or the pid now another process's) is removed and none returned.
std::optional<ProxyStateFile> live_recorded_service(const ProxyStatePaths& paths, std::optional<ProxyStateFile> state);

}  // namespace authenticator::manager
