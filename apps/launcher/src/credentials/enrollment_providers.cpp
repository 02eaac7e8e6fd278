#include "launcher/credentials/enrollment_providers.hpp"

#include "cli_config/paths.hpp"
#include "qnl_agg_prov/autowire.hpp"
#include "qnl_agg_prov/bundle.hpp"
#include "qnl_device_id/device_id.hpp"
#include "qv_ai_storage/errors.hpp"

namespace launcher::credentials {

namespace {
using qnl_error::Error;
std::unexpected<Error> failure(Error e) { return std::unexpected(std::move(e)); }
}  // namespace

qnl_runtime::Task<qnl_error::Result<qv_ai_storage::CredentialDb>> open_credential_store(std::string profile) {
  auto opening = qv_ai_storage::open_credential_db(cli_config::profile_state_dir(profile) / "local-proxy.db");
  auto db = co_await std::move(opening);
  if (!db) co_return failure(Error(qv_ai_storage::to_string(db.error())).context("Failed to open credential store"));
  co_return std::move(*db);
}

qnl_runtime::Task<qnl_error::Result<std::shared_ptr<const foundation::KeyProvider2>>> init_credential_key_provider() {
  auto wiring = qnl_agg_prov::autowire_key_providers_v2(qnl_agg_prov::callers_aggregate_config(), std::nullopt);
  auto keys = co_await std::move(wiring);
  if (!keys) {
    co_return failure(Error::from(std::move(keys.error())).context("Failed to initialize credential key provider"));
  }
  co_return std::move(*keys);
}

qnl_runtime::Task<qnl_error::Result<std::shared_ptr<const foundation::DigestProvider>>> init_digest_provider() {
  // The default first-generation bundle, its key agreement in memory; of it only the digest
  // provider is kept, the rest (the aggregate key provider too) goes when this returns.
  auto wiring = qnl_agg_prov::autowire_default_bundle(std::nullopt, nullptr);
  auto bundle = co_await std::move(wiring);
  if (!bundle) {
    co_return failure(std::move(bundle.error()).context("Failed to initialize aggregate bundle for digest provider"));
  }
  co_return std::shared_ptr<const foundation::DigestProvider>(std::move(bundle->digest));
}

qnl_runtime::Task<qnl_error::Result<qnl_wire::Uuid>> resolve_device_id() {
  auto opening = qnl_device_id::open_device_id_storage(qnl_device_id::callers_device_id_config());
  auto storage = co_await std::move(opening);
  if (!storage) co_return failure(Error::from(std::move(storage.error())));
  auto resolving = qnl_device_id::load_or_create_device_id(*storage);
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return failure(Error::from(std::move(resolved.error())));
  co_return resolved->device_id;
}

}  // namespace launcher::credentials
