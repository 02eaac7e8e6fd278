// The first-generation aggregate key provider and its construction.

#include "qnl_agg_prov/keyprov.hpp"

#include <algorithm>
#include <limits>

#include "foundation/key_id.hpp"
#include "helpers.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_aws_lc_prov/key_provider.hpp"
#include "qnl_storage/kv_store.hpp"
#include "qnl_tpm_prov/key_provider.hpp"

namespace qnl_agg_prov {

namespace {

namespace log = proxy_utils::log;
using foundation::KeyProviderV1Error;
using foundation::KeyProviderV1Result;
using foundation::Task;

constexpr std::string_view kTarget = "qnl_agg_prov::keyprov";
constexpr std::string_view kVersion = "0.1.52";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

using detail::ascii_lower;

// One attempt of a creation: the provider's own id in the specification, fresh copies of the
// extension requests and of the provider data.
Task<KeyProviderV1Result<foundation::CreateKeyResultV1>> create_with(const foundation::KeyProvider& provider,
                                                                     const foundation::KeySpec& spec,
                                                                     const foundation::KeyCreationContext& context,
                                                                     const foundation::UsageSecrets& secrets,
                                                                     const std::optional<std::vector<foundation::KeyExtensionRequest>>& extensions,
                                                                     const std::optional<foundation::ProviderData>& provider_data) {
  auto asking = provider.info();
  auto info = co_await std::move(asking);
  if (!info) co_return std::unexpected(std::move(info.error()));
  foundation::KeySpec own = spec;
  own.provider_id = info->id;
  std::optional<foundation::ProviderData> data;
  if (provider_data) data = provider_data->clone();
  auto creating = provider.create_key(std::move(own), context, secrets.clone(), extensions, std::move(data));
  co_return co_await std::move(creating);
}

}  // namespace

foundation::ProviderInfoV1 merge_provider_info_v1(std::vector<foundation::ProviderInfoV1> infos) {
  if (infos.size() == 1) {
    foundation::ProviderInfoV1 one = std::move(infos.front());
    one.id = std::string(kAggregateKeyProviderId);
    one.version = std::string(kVersion);
    return one;
  }
  foundation::ProviderInfoV1 merged;
  merged.id = std::string(kAggregateKeyProviderId);
  merged.version = std::string(kVersion);
  for (auto& info : infos) {
    if (info.optional_counter) merged.optional_counter = saturating_add(merged.optional_counter.value_or(0), *info.optional_counter);
    merged.counter = saturating_add(merged.counter, info.counter);
    if (!merged.hardware) merged.hardware = std::move(info.hardware);
    if (!merged.library) merged.library = std::move(info.library);
    if (!merged.description) merged.description = std::move(info.description);
    detail::append_unique(merged.supported_specs, info.supported_specs);
    detail::append_unique(merged.extensions, info.extensions);
  }
  return merged;
}

bool creation_may_move_on(const KeyProviderV1Error& e) {
  using V = KeyProviderV1Error::Variant;
  switch (e.variant()) {
    case V::UnsupportedKeyType:
    case V::UnsupportedAttestationCapability:
    case V::UnsupportedKeyUsage:
    case V::UnsupportedKeyUsageSecret:
    case V::UnsupportedLocation:
    case V::UnsupportedProvider:
    case V::UnsupportedKeyExport:
    case V::UnsupportedProviderData:
    case V::UnsupportedExtension: return true;
    default: return false;
  }
}

std::vector<const foundation::KeyProvider*> AggregateKeyProvider::present() const {
  std::vector<const foundation::KeyProvider*> out;
  for (const auto* slot : {&tpm_, &ase_, &software_}) {
    if (*slot) out.push_back(slot->get());
  }
  return out;
}

KeyProviderV1Result<const foundation::KeyProvider*> AggregateKeyProvider::route(std::string_view key_id,
                                                                               bool lower_cased_always) const {
  const std::string_view scheme = foundation::key_id_scheme(key_id);
  const std::string lower = ascii_lower(scheme);
  const Slot* slot = nullptr;
  if (lower == "tpm") slot = &tpm_;
  if (lower == "ase") slot = &ase_;
  if (lower == "aws-lc") slot = &software_;
  if (!slot) return std::unexpected(KeyProviderV1Error::unsupported_provider(lower));
  if (!*slot) return std::unexpected(KeyProviderV1Error::unsupported_provider(lower_cased_always ? lower : std::string(scheme)));
  return slot->get();
}

Task<KeyProviderV1Result<foundation::ProviderInfoV1>> AggregateKeyProvider::info() const {
  std::vector<foundation::ProviderInfoV1> infos;
  for (const auto* provider : present()) {
    auto asking = provider->info();
    auto info = co_await std::move(asking);
    if (!info) co_return std::unexpected(std::move(info.error()));
    infos.push_back(std::move(*info));
  }
  if (infos.empty()) co_return std::unexpected(KeyProviderV1Error::internal("no underlying key providers available"));
  co_return merge_provider_info_v1(std::move(infos));
}

Task<KeyProviderV1Result<foundation::CreateKeyResultV1>> AggregateKeyProvider::create_key(
    foundation::KeySpec spec, foundation::KeyCreationContext context, foundation::UsageSecrets secrets,
    std::optional<std::vector<foundation::KeyExtensionRequest>> extensions,
    std::optional<foundation::ProviderData> provider_data) const {
  if (spec.provider_id == kAggregateKeyProviderId) {
    for (const auto* slot : {&tpm_, &ase_}) {
      if (!*slot) continue;
      auto attempt = create_with(**slot, spec, context, secrets, extensions, provider_data);
      auto created = co_await std::move(attempt);
      if (created || !creation_may_move_on(created.error())) co_return created;
    }
    if (!software_) co_return std::unexpected(KeyProviderV1Error::unsupported_provider(spec.provider_id));
    auto last = create_with(*software_, spec, context, secrets, extensions, provider_data);
    co_return co_await std::move(last);
  }
  for (const auto* slot : {&tpm_, &software_}) {
    if (!*slot) continue;
    auto asking = (*slot)->info();
    auto info = co_await std::move(asking);
    if (!info) co_return std::unexpected(std::move(info.error()));
    if (info->id != spec.provider_id) continue;
    auto attempt = create_with(**slot, spec, context, secrets, extensions, provider_data);
    co_return co_await std::move(attempt);
  }
  co_return std::unexpected(KeyProviderV1Error::unsupported_provider(spec.provider_id));
}

Task<KeyProviderV1Result<foundation::KeyInfo>> AggregateKeyProvider::delete_key(
    std::string_view key_id, std::optional<foundation::ProviderData> provider_data) const {
  auto provider = route(key_id);
  if (!provider) co_return std::unexpected(std::move(provider.error()));  // the data is wiped with this frame
  auto deleting = (*provider)->delete_key(key_id, std::move(provider_data));
  co_return co_await std::move(deleting);
}

Task<KeyProviderV1Result<foundation::KeyInfo>> AggregateKeyProvider::get_key(std::string_view key_id) const {
  auto provider = route(key_id);
  if (!provider) co_return std::unexpected(std::move(provider.error()));
  auto getting = (*provider)->get_key(key_id);
  co_return co_await std::move(getting);
}

Task<KeyProviderV1Result<std::vector<foundation::KeyInfo>>> AggregateKeyProvider::list_keys() const {
  std::vector<foundation::KeyInfo> keys;
  for (const auto* provider : present()) {
    auto listing = provider->list_keys();
    auto listed = co_await std::move(listing);
    if (!listed) continue;  // a failing provider is left out
    for (auto& k : *listed) keys.push_back(std::move(k));
  }
  co_return keys;
}

Task<KeyProviderV1Result<foundation::Signature>> AggregateKeyProvider::sign(std::string_view key_id,
                                                                           const foundation::UsageSecrets& secrets,
                                                                           foundation::SigningAlgorithm algorithm,
                                                                           foundation::ByteView message) const {
  auto provider = route(key_id);
  if (!provider) co_return std::unexpected(std::move(provider.error()));
  auto signing = (*provider)->sign(key_id, secrets, algorithm, message);
  co_return co_await std::move(signing);
}

Task<KeyProviderV1Result<void>> AggregateKeyProvider::put_certificates(std::string_view key_id,
                                                                      std::optional<qnl_wire::JsonValue> chain,
                                                                      std::optional<foundation::ProviderData> provider_data,
                                                                      std::optional<foundation::KeyCertificate> certificate) const {
  auto provider = route(key_id, true);
  if (!provider) co_return std::unexpected(std::move(provider.error()));
  auto putting = (*provider)->put_certificates(key_id, std::move(chain), std::move(provider_data), std::move(certificate));
  co_return co_await std::move(putting);
}

Task<qnl_error::Result<std::shared_ptr<const AggregateKeyProvider>>> new_aggregate_key_provider(
    std::optional<std::filesystem::path> storage_path, std::optional<std::filesystem::path> master_key_file) {
  AggregateKeyProvider::Slot tpm;
  auto opening = qnl_storage::open_kv_storage(storage_path);
  auto store = co_await std::move(opening);
  qnl_error::Result<std::shared_ptr<qnl_tpm_prov::TpmKeyProvider>> built =
      store ? qnl_tpm_prov::new_tpm_key_provider(std::shared_ptr<qnl_storage::KeyValueStore>(std::move(*store)))
            : std::unexpected(std::move(store.error()));
  if (built) {
    TLOG_INFO(kTarget, "enabled TPM key provider", log::field("component", "keyprov"), log::field("provider", "tpm"));
    tpm = std::move(*built);
  } else {
    TLOG_WARN(kTarget, "TPM key provider unavailable; continuing", log::field("component", "keyprov"),
              log::field("provider", "tpm"), log::error(built.error().message()));
  }

  AggregateKeyProvider::Slot software;
  std::optional<std::string> path;
  if (storage_path) path = storage_path->string();
  auto building = qnl_aws_lc_prov::new_aws_lc_key_provider(std::move(path), std::move(master_key_file));
  auto software_built = co_await std::move(building);
  if (software_built) {
    TLOG_INFO(kTarget, "enabled aws-lc software key provider", log::field("component", "keyprov"),
              log::field("provider", "aws-lc"));
    software = std::move(*software_built);
  } else {
    TLOG_WARN(kTarget, "aws-lc key provider unavailable", log::field("component", "keyprov"),
              log::field("provider", "aws-lc"), log::error(software_built.error().message()));
  }
  if (!tpm && !software) co_return qnl_error::fail("no key providers available (features disabled or providers failed to initialize)");
  co_return std::make_shared<const AggregateKeyProvider>(std::move(tpm), nullptr, std::move(software));
}

}  // namespace qnl_agg_prov
