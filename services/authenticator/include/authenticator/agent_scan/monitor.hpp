#pragma once
// The agent-scan monitor: the task of the local service that decides when agent scans run. Each
// cycle checks, in order, an active credential for the service's cloud proxy, a session for it,
// the tenant's scan configuration (fetched from the cloud, reused while younger than 600 s) with
// scanning enabled, and an exec-signals policy loaded from the packs; then it runs one scan and
// waits for the tenant's interval. It never ends by itself.
//
//   spawn_task(executor, authenticator::agent_scan_monitor(inputs));   // as the start-up does
//
// Waits: 600 s after no credential, while scanning is disabled and while no policy is loaded (a
// trigger ends them; a newly published policy ends the last); 600 s after a failed session or a
// failed or refused configuration fetch (a trigger waits for the next cycle's wait); the interval
// after a scan (a trigger ends it). A trigger makes the cycles that follow enrollment-triggered
// until a scan has run and its interval has passed; an enrollment-triggered cycle without a policy
// checks again every 60 s. A 401 to the configuration or the submission re-authenticates once.
// An interval beyond a hundred years (the cloud may send up to 2^32-1 minutes) waits a hundred
// years: a timer cannot hold more.
// A policy channel whose sender is gone (no pack store) never wakes the monitor.
//
// Events (authenticator::agent_scan): INFO "Agent scan monitor started", DEBUG "No active
// credential; skipping agent scan", INFO "Enrollment trigger woke scan monitor; checking for
// credential", WARN "failed to get session auth; skipping agent scan", DEBUG "Scan config fetched"
// {enabled, scan_interval_minutes}, WARN "scan config fetch returned 401; invalidating session",
// WARN "Failed to fetch scan config" {error}, DEBUG "agent scanning disabled for tenant", INFO "Scan
// trigger received while scanning disabled; re-checking config", WARN "Enrollment-triggered scan:
// waiting for pack refresh to deliver exec-signals policy", DEBUG "No exec-signals pack loaded yet;
// waiting for pack delivery", WARN "Agent scan rejected with 401; invalidating session", WARN
// "Agent scan failed" {error}, DEBUG "Sleeping until next scan" {interval_secs}, INFO "Scan trigger
// received during interval; running scan immediately".

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "authenticator/cloud_proxy/nonce_pool.hpp"
#include "authenticator/cloud_proxy/records.hpp"
#include "authenticator/http/monitors.hpp"
#include "qnl_error/error.hpp"
#include "qv_ai_core/session.hpp"

namespace authenticator {

// What one scan run gets from the monitor.
struct ScanRunRequest {
  qnl_wire::Uuid device_id;
  std::shared_ptr<const foundation::KeyProvider2> key_provider;
  std::shared_ptr<PackStore> pack_store;  // may be null
  std::shared_ptr<const CloudProxyClient> cloud_client;
  SharedExecPolicy policy;  // never null
  qv_ai_core::SessionHandle session;
  SignalsNoncePool* nonce_pool = nullptr;  // the monitor's, lent for the run (never null)
  std::string attestation_key_id;          // the credential's private key id
  bool triggered = false;                  // enrollment-triggered, else periodic
};

// How a scan run ended.
struct ScanRunDone {};
struct ScanRunUnauthorized {};
using ScanRunOutcome = std::variant<ScanRunDone, ScanRunUnauthorized, qnl_error::Error>;
using AgentScanRun = std::function<qnl_runtime::Task<ScanRunOutcome>(ScanRunRequest)>;

// How the monitor tells time: a monotonic now, and a sleep that ends true, or false to stop the
// monitor for good (which only a test clock says).
struct AgentScanClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<qnl_runtime::Task<bool>(std::chrono::seconds)> sleep;
  static AgentScanClock system();
};

inline constexpr std::chrono::seconds kScanBackoff{600};
inline constexpr std::chrono::seconds kEnrollmentPolicyWait{60};

// The monitor with a given scan run and clock.
qnl_runtime::Task<void> run_agent_scan_monitor(std::shared_ptr<AgentScanInputs> inputs, AgentScanRun run,
                                               AgentScanClock clock);

}  // namespace authenticator
