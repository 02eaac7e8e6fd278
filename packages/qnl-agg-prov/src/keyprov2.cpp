// The aggregate key provider: routing by scheme, the merged description, creation checks,
// listing, deletion with its events, and the choice of importer.

#include "qnl_agg_prov/keyprov2.hpp"

#include <algorithm>
#include <utility>

#include "foundation/key_id.hpp"
#include "helpers.hpp"
#include "proxy_utils/log.hpp"

namespace qnl_agg_prov {

using foundation::KeyProviderError;
using foundation::KeyProviderResult;
using foundation::Task;
namespace log = proxy_utils::log;

namespace {

constexpr std::string_view kTarget = "qnl_agg_prov::keyprov2";

using detail::append_unique;
using detail::ascii_lower;

foundation::ExtensionCapability advertised(std::string_view id) {
  foundation::ExtensionCapability e;
  e.id = std::string(id);
  e.min_version = 1;
  e.max_version = 1;
  return e;
}

// `info` of the slot's provider; none for an empty slot.
Task<KeyProviderResult<std::optional<foundation::ProviderInfo>>> info_of(const ProviderSlot& slot) {
  if (!slot.provider) co_return std::optional<foundation::ProviderInfo>{};
  auto asking = slot.provider->info();
  auto info = co_await std::move(asking);
  if (!info) co_return std::unexpected(std::move(info.error()));
  co_return std::optional<foundation::ProviderInfo>(std::move(*info));
}

}  // namespace

std::uint16_t security_bits(foundation::KeyType t) {
  switch (t) {
    case foundation::KeyType::Rsa1024: return 80;
    case foundation::KeyType::Rsa2048: return 112;
    case foundation::KeyType::Rsa4096: return 128;
    case foundation::KeyType::EccP256: return 128;
    case foundation::KeyType::EccP384: return 192;
  }
  return 0;
}

bool fips_validated(const foundation::ProviderInfo& info) { return info.capability_flags3 != 0; }

foundation::ProviderInfo merge_provider_info(std::optional<foundation::ProviderInfo> a,
                                             std::optional<foundation::ProviderInfo> b) {
  if (!a && !b) return {};
  foundation::ProviderInfo out = a ? std::move(*a) : foundation::ProviderInfo{};
  out.details.reset();
  out.hardware.reset();
  out.quote_support.clear();
  if (!a && b) {
    out.id = b->id;
    out.name = b->name;
    out.version = b->version;
    out.package_version = b->package_version;
  }
  if (!b) return out;
  append_unique(out.key_types, b->key_types);
  append_unique(out.signing_algorithms, b->signing_algorithms);
  append_unique(out.policy_capabilities, b->policy_capabilities);
  out.attestation_formats.insert(out.attestation_formats.end(), b->attestation_formats.begin(),
                                 b->attestation_formats.end());
  for (const auto& e : b->extensions) {
    const bool taken = std::any_of(out.extensions.begin(), out.extensions.end(), [&](const auto& have) {
      return have.id == e.id && have.min_version == e.min_version && have.max_version == e.max_version;
    });
    if (!taken) out.extensions.push_back(e);
  }
  out.capability_flags |= b->capability_flags;
  out.capability_flags2 |= b->capability_flags2;
  return out;
}

KeyProviderResult<const foundation::KeyProvider2*> AggregateKeyProvider2::provider_for_scheme(
    std::string_view scheme) const {
  const std::string lower = ascii_lower(scheme);
  const ProviderSlot* slot = nullptr;
  if (lower == "tpm") slot = &tpm_;
  else if (lower == "ase") slot = &ase_;
  else if (lower == "cng") slot = &cng_;
  else if (lower == "aws-lc") slot = &software_;
  if (!slot || !slot->provider) return std::unexpected(KeyProviderError::unsupported_provider(lower));
  return slot->provider.get();
}

Task<KeyProviderResult<foundation::ProviderInfo>> AggregateKeyProvider2::info() const {
  auto asking_tpm = info_of(tpm_);
  auto tpm = co_await std::move(asking_tpm);
  if (!tpm) co_return std::unexpected(std::move(tpm.error()));
  auto asking_software = info_of(software_);
  auto software = co_await std::move(asking_software);
  if (!software) co_return std::unexpected(std::move(software.error()));
  auto asking_ase = info_of(ase_);
  auto ase = co_await std::move(asking_ase);
  if (!ase) co_return std::unexpected(std::move(ase.error()));

  std::optional<foundation::ProviderInfo> first;
  if (*tpm || *software) first = merge_provider_info(std::move(*tpm), std::move(*software));
  foundation::ProviderInfo out = merge_provider_info(std::move(first), std::move(*ase));
  out.extensions.push_back(advertised(foundation::kKeyCreateSelectionExtension));
  out.extensions.push_back(advertised(foundation::kTpmPrimaryStrategyExtension));
  out.id = std::string(kAggregateKeyProviderV2Id);
  out.name = "aggregate";
  out.version = std::string(kAggregateVersion);
  out.package_version = *foundation::parse_semver(kAggregateVersion);
  out.capability_flags3 = 0;  // not FIPS-validated
  co_return out;
}

Task<KeyProviderResult<foundation::CreateKeyResult>> AggregateKeyProvider2::create_key(
    foundation::CreateKeyRequest request, foundation::UsageSecrets secrets,
    std::optional<foundation::AuthorizationPolicy> policy, std::optional<foundation::ProviderData> provider_data) const {
  // The secrets and the provider data are parameters of this frame: wiped when it ends, whatever
  // the path.
  const std::uint16_t strength = security_bits(request.key_type);
  if (strength < config_.min_security_bits) {
    co_return std::unexpected(KeyProviderError::policy_violation(
        "key type " + std::string(foundation::debug_name(request.key_type)) + " (" + std::to_string(strength) +
        " bits) below minimum required security level (" + std::to_string(config_.min_security_bits) + " bits)"));
  }
  if (config_.fips_requirement == 0) {
    bool any = false;
    for (const ProviderSlot* slot : {&tpm_, &software_}) {
      auto asking = info_of(*slot);
      auto info = co_await std::move(asking);
      if (info && *info && fips_validated(**info)) any = true;
    }
    if (!any) {
      co_return std::unexpected(
          KeyProviderError::policy_violation("FIPS mode required but no FIPS-validated providers available"));
    }
  }
  if (config_.attestation_requirement == 0) {
    bool any = false;
    for (const ProviderSlot* slot : {&tpm_, &ase_, &software_}) {
      auto asking = info_of(*slot);
      auto info = co_await std::move(asking);
      if (info && *info && !(*info)->attestation_formats.empty()) any = true;
    }
    if (!any) {
      co_return std::unexpected(
          KeyProviderError::policy_violation("attestation required but no providers support attestation"));
    }
  }
  auto selecting = select_and_create(CreatingSlots{tpm_, ase_, software_}, std::move(request), std::move(secrets),
                                     std::move(policy), std::move(provider_data));
  co_return co_await std::move(selecting);
}

Task<KeyProviderResult<foundation::AttestationEvidence>> AggregateKeyProvider2::attest(
    std::string_view key_id, foundation::AttestationRequest request) const {
  auto p = provider_for_scheme(foundation::key_id_scheme(key_id));
  if (!p) co_return std::unexpected(std::move(p.error()));
  auto op = (*p)->attest(key_id, std::move(request));
  co_return co_await std::move(op);
}

Task<KeyProviderResult<foundation::KeyInfo>> AggregateKeyProvider2::get_key(std::string_view key_id) const {
  auto p = provider_for_scheme(foundation::key_id_scheme(key_id));
  if (!p) co_return std::unexpected(std::move(p.error()));
  auto op = (*p)->get_key(key_id);
  co_return co_await std::move(op);
}

Task<KeyProviderResult<std::vector<foundation::KeyInfo>>> AggregateKeyProvider2::list_keys() const {
  std::vector<foundation::KeyInfo> out;
  for (const ProviderSlot* slot : {&tpm_, &software_}) {
    if (!slot->provider) continue;
    auto op = slot->provider->list_keys();
    auto keys = co_await std::move(op);
    if (!keys) continue;
    for (auto& k : *keys) out.push_back(std::move(k));
  }
  co_return out;
}

Task<KeyProviderResult<foundation::Signature>> AggregateKeyProvider2::sign(std::string_view key_id,
                                                                          const foundation::UsageSecrets& secrets,
                                                                          foundation::SigningAlgorithm algorithm,
                                                                          foundation::ByteView message) const {
  auto p = provider_for_scheme(foundation::key_id_scheme(key_id));
  if (!p) co_return std::unexpected(std::move(p.error()));
  auto op = (*p)->sign(key_id, secrets, algorithm, message);
  co_return co_await std::move(op);
}

Task<KeyProviderResult<foundation::KeyInfo>> AggregateKeyProvider2::set_label(std::string_view key_id,
                                                                             std::optional<std::string> label) const {
  auto p = provider_for_scheme(foundation::key_id_scheme(key_id));
  if (!p) co_return std::unexpected(std::move(p.error()));
  auto op = (*p)->set_label(key_id, std::move(label));
  co_return co_await std::move(op);
}

Task<KeyProviderResult<foundation::KeyInfo>> AggregateKeyProvider2::delete_key(std::string_view key_id) const {
  const std::string scheme(foundation::key_id_scheme(key_id));
  TLOG_INFO(kTarget, "AggregateKeyProvider2::delete called", log::field("key_id", key_id), log::field("scheme", scheme));
  auto p = provider_for_scheme(scheme);
  if (!p) co_return std::unexpected(std::move(p.error()));
  TLOG_DEBUG(kTarget, "AggregateKeyProvider2::delete - got provider, calling delete", log::field("key_id", key_id));
  auto op = (*p)->delete_key(key_id);
  auto deleted = co_await std::move(op);
  const std::string result = deleted ? std::string("Ok(\"Ok\")")
                                     : "Err(" + qnl_error::debug_quoted(to_string(deleted.error())) + ")";
  TLOG_INFO(kTarget, "AggregateKeyProvider2::delete - provider.delete() returned", log::field("key_id", key_id),
            log::field("result", log::DebugText{result}));
  co_return deleted;
}

Task<KeyProviderResult<void>> AggregateKeyProvider2::put_symmetric_key(std::string_view key_id,
                                                                      foundation::SymmetricKeyType type,
                                                                      foundation::SecretBytes key) const {
  auto p = provider_for_scheme(foundation::key_id_scheme(key_id));
  if (!p) co_return std::unexpected(std::move(p.error()));
  auto op = (*p)->put_symmetric_key(key_id, type, std::move(key));
  co_return co_await std::move(op);
}

Task<KeyProviderResult<std::optional<foundation::SecretBytes>>> AggregateKeyProvider2::get_symmetric_key(
    std::string_view key_id, foundation::SymmetricKeyType type) const {
  auto p = provider_for_scheme(foundation::key_id_scheme(key_id));
  if (!p) co_return std::unexpected(std::move(p.error()));
  auto op = (*p)->get_symmetric_key(key_id, type);
  co_return co_await std::move(op);
}

Task<KeyProviderResult<bool>> AggregateKeyProvider2::has_symmetric_key(std::string_view key_id,
                                                                      foundation::SymmetricKeyType type) const {
  auto p = provider_for_scheme(foundation::key_id_scheme(key_id));
  if (!p) co_return std::unexpected(std::move(p.error()));
  auto op = (*p)->has_symmetric_key(key_id, type);
  co_return co_await std::move(op);
}

Task<KeyProviderResult<foundation::KeyInfo>> AggregateKeyProvider2::import_key(foundation::ImportKeyRequest request) const {
  const ProviderSlot* slot = nullptr;
  std::string missing;
  if (request.attributes.is_object() && request.attributes.find("ksp") != nullptr) {
    slot = &cng_;
    missing = "CNG provider not available for Windows key import";
  } else if (!request.key_material_public.empty()) {
    slot = &tpm_;
    missing = "TPM provider not available for blob import";
  } else {
    slot = &ase_;
    missing = "no provider available for import (TPM for blobs, ASE for label lookup)";
  }
  if (!slot->provider) co_return std::unexpected(KeyProviderError::unsupported_extension(missing));
  auto op = slot->provider->import_key(std::move(request));
  co_return co_await std::move(op);
}

}  // namespace qnl_agg_prov
