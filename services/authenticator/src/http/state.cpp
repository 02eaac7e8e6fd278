#include "authenticator/http/state.hpp"

#include <unistd.h>

#include "authenticator/cloud_proxy/auth_client.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_agg_prov/autowire.hpp"
#include "qnl_aws_lc_prov/key_provider.hpp"
#include "qnl_device_id/device_id.hpp"

namespace authenticator {

namespace {
constexpr std::string_view kDeviceIdTarget = "authenticator::storage::device_id";
constexpr std::uint8_t kFingerprintVersion = 3;
}  // namespace

qnl_runtime::Task<qnl_error::Result<qnl_wire::Uuid>> init_device_identity() {
  auto config = qnl_device_id::device_id_config_with_namespace(qnl_device_id::DeviceIdConfig{},
                                                               qnl_device_id::kCallersNamespace);
  auto storage = co_await qnl_device_id::open_device_id_storage(std::move(config));
  if (!storage) co_return std::unexpected(qnl_error::Error::from(std::move(storage.error())));
  auto resolved = co_await qnl_device_id::load_or_create_device_id(*storage);
  if (!resolved) co_return std::unexpected(qnl_error::Error::from(std::move(resolved.error())));
  TLOG_INFO(kDeviceIdTarget, "device identity initialized",
            proxy_utils::log::field("device_id", qnl_wire::format_uuid(resolved->device_id)),
            proxy_utils::log::field("source", qnl_device_id::to_string(resolved->origin)));
  co_return resolved->device_id;
}

qnl_runtime::Task<qnl_error::Result<std::shared_ptr<const foundation::KeyProvider2>>> init_credential_key_provider() {
  auto keys = co_await qnl_agg_prov::autowire_key_providers_v2(qnl_agg_prov::callers_aggregate_config(), std::nullopt);
  if (!keys) co_return std::unexpected(qnl_error::Error::from(std::move(keys.error())));
  co_return std::move(*keys);
}

qnl_runtime::Task<qnl_error::Result<std::shared_ptr<const foundation::KeyProvider2>>> init_session_key_provider() {
  auto keys = co_await qnl_aws_lc_prov::new_aws_lc_key_provider_v2(std::string(":memory:"));
  if (!keys) co_return std::unexpected(std::move(keys.error()));
  std::shared_ptr<const foundation::KeyProvider2> shared = std::move(*keys);
  co_return shared;
}

qnl_runtime::Task<qnl_error::Result<ServiceStartup>> build_service_state(ServiceSettings settings,
                                                                        CloudProxyClient cloud) {
  // 1. Device identity.
  auto device_id = co_await init_device_identity();
  if (!device_id) {
    co_return std::unexpected(std::move(device_id.error()).context("failed to initialize device identity"));
  }

  // 2. Credential database.
  auto db = co_await qv_ai_storage::open_credential_db(settings.db_path);
  if (!db) {
    co_return std::unexpected(qnl_error::Error(qv_ai_storage::to_string(db.error()))
                                  .context("failed to initialize credential store"));
  }

  // 3. Auth client, over its own copy of the base URL.
  auto auth = AuthClient::create(settings.cloud_proxy);
  if (!auth) co_return std::unexpected(std::move(auth.error()));

  // 4. and 5. The key providers.
  auto credential_keys = co_await init_credential_key_provider();
  if (!credential_keys) {
    co_return std::unexpected(std::move(credential_keys.error()).context("failed to init credential key provider"));
  }
  auto session_keys = co_await init_session_key_provider();
  if (!session_keys) {
    co_return std::unexpected(std::move(session_keys.error()).context("failed to init session key provider"));
  }

  // 6. and 7. Session store and manager.
  const std::string base_url = settings.cloud_proxy.href();
  auto manager = std::make_shared<qv_ai_core::SessionManager>(qv_ai_core::SessionManager::Parts{
      *auth, base_url, *db, qv_ai_core::SessionStore::create(), *credential_keys, *session_keys});

  // 8. Runtime-log hub.
  auto hub = RuntimeLogHub::create(kRuntimeLogRingCapacity);

  // 9. Identity texts.
  ServiceState state;
  state.bind_addr = qnl_net::to_string(settings.bind_addr);
  state.profile = profile_label(settings.profile, settings.db_path);
  state.cloud_proxy_base_url = base_url;
  state.db_path = settings.db_path.string();
  state.pid = static_cast<std::uint32_t>(::getpid());
  state.started_at = unix_now_secs();
  state.config_fingerprint =
      config_fingerprint(FingerprintPayload{kFingerprintVersion, state.bind_addr, state.cloud_proxy_base_url, build_version()});
  state.version = kServiceVersion;

  // 10. Exec-signals policy.
  ExecSignalsPolicy loaded = co_await load_exec_signals_policy(settings.packs_db_path);

  // 11. Assembly.
  auto [publisher, first_receiver] = qnl_runtime::watch<SharedExecPolicy>(std::move(loaded.policy));
  { auto dropped = std::move(first_receiver); }
  state.cloud_client = std::make_shared<const CloudProxyClient>(std::move(cloud));
  state.credential_store = std::move(*db);
  state.session_manager = std::make_shared<qv_ai_core::GuardedSessionManager>(std::move(manager));
  state.runtime_logs = hub;
  state.credential_key_provider = std::move(*credential_keys);
  state.session_key_provider = std::move(*session_keys);
  state.scan_trigger = std::make_shared<qnl_runtime::WakeSignal>();
  state.pack_refresh_trigger = std::make_shared<qnl_runtime::WakeSignal>();
  state.device_id = *device_id;
  co_return ServiceStartup{std::move(state), std::move(hub), std::move(publisher), std::move(loaded.pack_store)};
}

}  // namespace authenticator
