// The provider object, its construction and its description of itself and of the TPM.

#include <algorithm>
#include <cctype>

#include "common.hpp"
#include "tpm_key_types.hpp"
#include "qnl_tpm/crypto_client.hpp"
#include "qnl_tpm/diagnostic.hpp"
#include "qnl_tpm_prov/key_provider_v2.hpp"

namespace qnl_tpm_prov {

namespace {

using foundation::KeyType;
using foundation::SigningAlgorithm;
using foundation::Task;
using v2::KeyProviderError;
using v2::KeyProviderResult;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool any_contains(const std::vector<std::string>& names, std::string_view part) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.find(part) != std::string::npos; });
}

bool has(const std::vector<KeyType>& types, KeyType t) { return std::find(types.begin(), types.end(), t) != types.end(); }

foundation::ExtensionCapability extension(std::string_view id, std::string description) {
  foundation::ExtensionCapability e;
  e.id = std::string(id);
  e.description = std::move(description);
  e.min_version = 1;
  e.max_version = 1;
  e.supported = true;
  return e;
}

}  // namespace

qnl_error::Result<std::shared_ptr<TpmKeyProvider2>> new_tpm_key_provider_v2(
    std::shared_ptr<qnl_storage::KeyValueStore> store) {
  auto tpm = new_tpm_primitive_context();
  if (!tpm) return std::unexpected(std::move(tpm.error()));
  return std::make_shared<TpmKeyProvider2>(std::move(*tpm), std::move(store), DefaultPrimaryMode::PreferPersistentSrk);
}

Task<KeyProviderResult<foundation::ProviderInfo>> TpmKeyProvider2::info() const {
  const TpmServiceRecord tpm = tpm_;
  auto guard = co_await v2::lock_tpm(*tpm);
  if (!guard) co_return std::unexpected(std::move(guard.error()));
  auto tpm_info = co_await qnl_tpm::get_tpm_info(tpm->tpm);
  guard->unlock();
  if (!tpm_info) co_return std::unexpected(KeyProviderError::internal(std::move(tpm_info.error())));

  foundation::ProviderHardware hardware;
  if (tpm_info->vendor_string) {
    hardware.manufacturer = *tpm_info->vendor_string;
  } else if (tpm_info->manufacturer) {
    hardware.manufacturer = qnl_tpm::diagnostic(*tpm_info->manufacturer);
  } else {
    hardware.manufacturer = "unknown";
  }
  hardware.firmware_version = tpm_info->firmware_version.version;
  std::vector<std::string> names;
  for (const auto& a : tpm_info->algorithms) names.push_back(lower(a));

  auto second = co_await v2::lock_tpm(*tpm);
  if (!second) co_return std::unexpected(std::move(second.error()));
  auto curves = co_await qnl_tpm::get_supported_ecc_curves(tpm->tpm);  // a failure is tolerated
  second->unlock();

  foundation::ProviderInfo info;
  info.id = std::string(kTpmKeyProviderV2Id);
  info.package_version = tpm_provider_version();
  info.key_types = detail::tpm_key_types(curves ? &*curves : nullptr, names);
  if (has(info.key_types, KeyType::EccP256)) info.signing_algorithms.push_back(SigningAlgorithm::EcdsaWithSha256);
  if (has(info.key_types, KeyType::EccP384)) info.signing_algorithms.push_back(SigningAlgorithm::EcdsaWithSha384);
  if (has(info.key_types, KeyType::Rsa2048) || has(info.key_types, KeyType::Rsa4096)) {
    info.signing_algorithms.push_back(SigningAlgorithm::RsaWithSha256);
    info.signing_algorithms.push_back(SigningAlgorithm::RsaWithSha384);
    info.signing_algorithms.push_back(SigningAlgorithm::RsaWithSha512);
  }
  foundation::QuoteSupport quotes;
  quotes.digests.push_back(foundation::DigestAlgorithm::Sha256);
  if (any_contains(names, "sha384")) quotes.digests.push_back(foundation::DigestAlgorithm::Sha384);
  if (any_contains(names, "sha512")) quotes.digests.push_back(foundation::DigestAlgorithm::Sha512);
  quotes.lowest_pcr = 0;
  quotes.highest_pcr = 23;
  info.quote_support.push_back(std::move(quotes));
  info.extensions.push_back(extension(kTpmQuoteExtension, "Request TPM quotes with PCR values for attestation"));
  info.extensions.push_back(
      extension(foundation::kTpmEkPolicyExtension, "Enable EK-based credential activation for remote attestation"));
  info.hardware = std::move(hardware);
  info.capability_flags = 1;
  info.capability_flags2 = 1;
  info.capability_flags3 = 0;
  co_return info;
}

}  // namespace qnl_tpm_prov
