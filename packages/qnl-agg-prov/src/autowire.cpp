// Wiring the second-generation key providers at start-up.

#include "qnl_agg_prov/autowire.hpp"

#include <utility>

#include "proxy_utils/log.hpp"
#include "qnl_agg_prov/keyprov2.hpp"
#include "qnl_aws_lc_prov/key_provider.hpp"
#include "qnl_storage/kv_store.hpp"
#include "qnl_tpm_prov/key_provider_v2.hpp"

namespace qnl_agg_prov {

namespace fs = std::filesystem;
namespace log = proxy_utils::log;

namespace {

constexpr std::string_view kTarget = "qnl_agg_prov::keyprov2";

foundation::Task<qnl_error::Result<std::shared_ptr<const foundation::KeyProvider2>>> build_tpm(
    std::optional<fs::path> storage_path) {
  auto opening = qnl_storage::open_kv_storage(std::move(storage_path));
  auto store = co_await std::move(opening);
  if (!store) co_return std::unexpected(std::move(store.error()));
  std::shared_ptr<qnl_storage::KeyValueStore> shared = std::move(*store);
  auto tpm = qnl_tpm_prov::new_tpm_key_provider_v2(std::move(shared));
  if (!tpm) co_return std::unexpected(std::move(tpm.error()));
  std::shared_ptr<const foundation::KeyProvider2> provider = std::move(*tpm);
  co_return provider;
}

foundation::Task<qnl_error::Result<std::shared_ptr<const foundation::KeyProvider2>>> build_software(
    std::optional<fs::path> storage_path, std::optional<fs::path> master_key_file) {
  std::optional<std::string> path;
  if (storage_path) path = storage_path->string();
  auto building = qnl_aws_lc_prov::new_aws_lc_key_provider_v2(std::move(path), std::move(master_key_file));
  auto software = co_await std::move(building);
  if (!software) co_return std::unexpected(std::move(software.error()));
  std::shared_ptr<const foundation::KeyProvider2> provider = std::move(*software);
  co_return provider;
}

std::optional<std::string> alternate_of(const ProviderSlot& slot) {
  if (!slot.init_error) return std::nullopt;
  return slot.init_error->alternate();
}

}  // namespace

foundation::Task<std::expected<std::shared_ptr<const foundation::KeyProvider2>, AggregateProviderError>>
autowire_key_providers_v2(std::optional<AggregateConfig> config, std::optional<fs::path> storage_path,
                          std::optional<fs::path> master_key_file) {
  AggregateConfig in_force = config ? std::move(*config) : default_aggregate_config();

  ProviderSlot tpm;
  auto building_tpm = build_tpm(storage_path);
  auto tpm_built = co_await std::move(building_tpm);
  if (tpm_built) {
    TLOG_INFO(kTarget, "enabled TPM KeyProvider2", log::field("component", "keyprov2"), log::field("provider", "tpm"));
    tpm.provider = std::move(*tpm_built);
  } else {
    TLOG_WARN(kTarget, "TPM KeyProvider2 unavailable; continuing", log::field("component", "keyprov2"),
              log::field("provider", "tpm"), log::error(tpm_built.error().message()));
    if (log::enabled(log::Level::Debug, kTarget)) {
      log::emit(log::Level::Debug, kTarget, __FILE__, __LINE__, {log::field("error_chain", tpm_built.error().report())});
    }
    tpm.init_error = std::move(tpm_built.error());
  }

  ProviderSlot software;
  auto building_software = build_software(storage_path, std::move(master_key_file));
  auto software_built = co_await std::move(building_software);
  if (software_built) {
    TLOG_INFO(kTarget, "enabled aws-lc KeyProvider2", log::field("component", "keyprov2"),
              log::field("provider", "aws-lc"));
    software.provider = std::move(*software_built);
  } else {
    TLOG_ERROR(kTarget, "aws-lc KeyProvider2 initialization failed", log::field("component", "keyprov2"),
               log::field("provider", "aws-lc"), log::error(software_built.error().message()));
    if (log::enabled(log::Level::Debug, kTarget)) {
      log::emit(log::Level::Debug, kTarget, __FILE__, __LINE__,
                {log::field("error_chain", software_built.error().report())});
    }
    software.init_error = std::move(software_built.error());
  }

  if (!tpm.provider && !software.provider) {
    co_return std::unexpected(AggregateProviderError(
        AggregateProviderError::NoProvidersAvailable{alternate_of(tpm), std::nullopt, alternate_of(software)}));
  }
  std::shared_ptr<const foundation::KeyProvider2> aggregate = std::make_shared<const AggregateKeyProvider2>(
      std::move(in_force), std::move(tpm), ProviderSlot{}, std::move(software), ProviderSlot{});
  co_return aggregate;
}

}  // namespace qnl_agg_prov
