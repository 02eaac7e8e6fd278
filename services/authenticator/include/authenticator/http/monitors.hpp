#pragma once
// The service's two long-running tasks beside its routes, started once the state is built and
// the listener bound: the agent-scan monitor (always) and the pack-refresh monitor (only when the
// pack store opened). Each gets its share of the state; the starter keeps nothing.
//
//   authenticator::start_background_monitors(executor, std::move(startup));   // returns at once
//
// Without a pack store the policy publisher is released, so the agent-scan monitor's receiver
// sees the channel closed (DEBUG "Pack store not yet available; pack refresh monitor not
// started", target authenticator::http::server).

#include <functional>
#include <memory>
#include <string>

#include "authenticator/http/state.hpp"

namespace authenticator {

// What the agent-scan monitor receives.
struct AgentScanInputs {
  std::string cloud_proxy_base_url;
  std::shared_ptr<const CloudProxyClient> cloud_client;
  qv_ai_storage::CredentialDb credential_store;
  std::shared_ptr<qv_ai_core::GuardedSessionManager> session_manager;
  std::shared_ptr<const foundation::KeyProvider2> credential_key_provider;
  qnl_wire::Uuid device_id;
  std::shared_ptr<qnl_runtime::WakeSignal> scan_trigger;
  std::shared_ptr<PackStore> pack_store;  // may be null
  ExecPolicyReceiver exec_policy;         // counts the current policy as seen
};

// What the pack-refresh monitor receives.
struct PackRefreshInputs {
  std::shared_ptr<const CloudProxyClient> cloud_client;
  std::shared_ptr<PackStore> pack_store;  // never null
  std::shared_ptr<qv_ai_core::GuardedSessionManager> session_manager;
  qv_ai_storage::CredentialDb credential_store;
  std::string cloud_proxy_base_url;
  ExecPolicyPublisher exec_policy_publisher;
  std::shared_ptr<qnl_runtime::WakeSignal> pack_refresh_trigger;
};

// The task bodies. Both take their inputs as their own (shared pointers, so the function objects
// stay copyable).
struct MonitorBodies {
  std::function<qnl_runtime::Task<void>(std::shared_ptr<AgentScanInputs>)> agent_scan;
  std::function<qnl_runtime::Task<void>(std::shared_ptr<PackRefreshInputs>)> pack_refresh;
};

// The bodies of this build: agent_scan/monitor.hpp with its scan run, and pack_refresh/monitor.hpp.
MonitorBodies default_monitor_bodies();

// Spawns the agent-scan monitor, then the pack-refresh monitor when the pack store is present.
void start_background_monitors(qnl_runtime::Executor executor, ServiceStartup startup,
                               const MonitorBodies& bodies = default_monitor_bodies());

// The process's posture monitor (posture/monitor.hpp), started before serving: its first
// collection is done when this completes, unless a monitor already runs in the process.
qnl_runtime::Task<void> start_posture_monitor(const ServiceState& state);

}  // namespace authenticator
