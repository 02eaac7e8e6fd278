#pragma once
// The local service's shared state, from which every route and background task is served, and
// its construction at start-up.
//
//   auto cloud = authenticator::validate_cloud_proxy_url(settings.cloud_proxy);
//   auto startup = co_await authenticator::build_service_state(settings, std::move(*cloud));
//   if (!startup) ...;   // "failed to initialize device identity: ...", "failed to initialize
//                        // credential store: ...", "failed to create http client: ...", "failed
//                        // to init credential key provider: ...", "failed to init session key
//                        // provider: ..."
//   auto router = authenticator::build_router(startup->state);      // its own copy
//   authenticator::start_background_monitors(executor, std::move(*startup));
//
// `ServiceState` is a value: a copy duplicates its texts and shares every component (database,
// key providers, session manager, runtime-log hub, wake-up signals), which bring their own
// locking. Nothing in it changes after construction.
//
// Construction order: device identity (namespace "quennel"; INFO "device identity initialized"
// with `device_id` and `source`, target authenticator::storage::device_id), credential database,
// auth client, credential key provider (TPM first, software second), session key provider (in
// memory: session keys never reach a file), session store and manager, runtime-log hub (1000
// entries per caller), the identity texts, the exec-signals policy. A failed step releases what
// the earlier ones opened.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "authenticator/cloud_proxy/client.hpp"
#include "authenticator/http/exec_policy.hpp"
#include "authenticator/logs/runtime_log_hub.hpp"
#include "authenticator/settings.hpp"
#include "foundation/key_provider.hpp"
#include "qnl_runtime/wake.hpp"
#include "qnl_wire/codecs.hpp"
#include "qv_ai_core/session_manager.hpp"
#include "qv_ai_storage/credential_db.hpp"

namespace authenticator {

struct ServiceState {
  std::shared_ptr<const CloudProxyClient> cloud_client;
  qv_ai_storage::CredentialDb credential_store;  // a shared handle on the database
  std::shared_ptr<qv_ai_core::GuardedSessionManager> session_manager;
  std::shared_ptr<RuntimeLogHub> runtime_logs;
  std::string profile;               // the profile name, else "default" or "custom"
  std::string bind_addr;             // "127.0.0.1:3334", "[::1]:3334"
  std::string cloud_proxy_base_url;  // serialized, ending in "/"
  std::string db_path;
  std::string config_fingerprint;    // 64 lower-case hex digits
  std::string_view version = kServiceVersion;
  std::uint64_t started_at = 0;      // Unix seconds
  std::uint32_t pid = 0;
  std::shared_ptr<const foundation::KeyProvider2> credential_key_provider;
  std::shared_ptr<const foundation::KeyProvider2> session_key_provider;
  std::shared_ptr<qnl_runtime::WakeSignal> scan_trigger;          // the agent-scan monitor's
  std::shared_ptr<qnl_runtime::WakeSignal> pack_refresh_trigger;  // the pack-refresh monitor's
  qnl_wire::Uuid device_id;
};

struct ServiceStartup {
  ServiceState state;
  std::shared_ptr<RuntimeLogHub> runtime_logs;  // the same hub as the state's
  ExecPolicyPublisher exec_policy_publisher;    // holds the start-up policy (or none)
  std::shared_ptr<PackStore> pack_store;        // null when the store could not be opened
};

qnl_runtime::Task<qnl_error::Result<ServiceStartup>> build_service_state(ServiceSettings settings,
                                                                        CloudProxyClient cloud);

// The steps of the construction that stand alone.
qnl_runtime::Task<qnl_error::Result<qnl_wire::Uuid>> init_device_identity();
qnl_runtime::Task<qnl_error::Result<std::shared_ptr<const foundation::KeyProvider2>>> init_credential_key_provider();
qnl_runtime::Task<qnl_error::Result<std::shared_ptr<const foundation::KeyProvider2>>> init_session_key_provider();


}  // namespace authenticator
