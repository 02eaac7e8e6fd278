#pragma once
// The software key providers: `AwsLcKeyProvider2` (second generation, keys under
// "kp.aws-lc.v2.") and `AwsLcKeyProvider` (first generation, keys under "kp.aws-lc.", with a
// certificate request at creation and one stored certificate per key). Keys are RSA 2048/4096 or
// ECDSA P-256/P-384 made in software; private keys rest sealed under the user's master key.
//
// Each writer of an existing record (label change, deletion) reads, checks and writes it inside
// one store transaction, so a deleted key never comes back active.
//
// Signing reads the key's record every time (its state, policy and algorithm decide), but keeps
// the private keys it opened in memory, at most 16, each tied to the exact sealed form it was
// opened from; a relabelled or deleted key is forgotten.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "foundation/key_provider.hpp"
#include "qnl_aws_lc_prov/key_agreement.hpp"
#include "qnl_aws_lc_prov/key_record.hpp"
#include "qnl_storage/kv_store.hpp"

namespace qnl_aws_lc_prov {

namespace detail {
class OpenedKeys;
}

inline constexpr std::string_view kAwsLcKeyProviderV2Id = "com.quennel.aws-lc.key-provider-v2";
inline constexpr std::string_view kAwsLcKeyProviderId = "com.quennel.aws-lc.key-provider";

// What both providers share: the store and where the sealing key lives.
struct SoftwareKeyStore {
  std::shared_ptr<qnl_storage::KeyValueStore> store;
  // None when the platform has no per-user data folder: creating and signing then fail.
  std::optional<std::filesystem::path> master_key_file;
};

class AwsLcKeyProvider2 final : public foundation::KeyProvider2 {
 public:
  explicit AwsLcKeyProvider2(SoftwareKeyStore keys);

  std::string_view id() const override { return kAwsLcKeyProviderV2Id; }
  foundation::Task<foundation::KeyProviderResult<foundation::ProviderInfo>> info() const override;
  foundation::Task<foundation::KeyProviderResult<foundation::CreateKeyResult>> create_key(
      foundation::CreateKeyRequest request, foundation::UsageSecrets secrets,
      std::optional<foundation::AuthorizationPolicy> policy,
      std::optional<foundation::ProviderData> provider_data) const override;
  foundation::Task<foundation::KeyProviderResult<foundation::AttestationEvidence>> attest(
      std::string_view key_id, foundation::AttestationRequest request) const override;
  foundation::Task<foundation::KeyProviderResult<foundation::KeyInfo>> get_key(std::string_view key_id) const override;
  foundation::Task<foundation::KeyProviderResult<std::vector<foundation::KeyInfo>>> list_keys() const override;
  foundation::Task<foundation::KeyProviderResult<foundation::Signature>> sign(
      std::string_view key_id, const foundation::UsageSecrets& secrets, foundation::SigningAlgorithm algorithm,
      foundation::ByteView message) const override;
  foundation::Task<foundation::KeyProviderResult<foundation::KeyInfo>> set_label(
      std::string_view key_id, std::optional<std::string> label) const override;
  foundation::Task<foundation::KeyProviderResult<foundation::KeyInfo>> delete_key(std::string_view key_id) const override;

  const SoftwareKeyStore& keys() const { return keys_; }

 private:
  SoftwareKeyStore keys_;
  std::shared_ptr<detail::OpenedKeys> opened_;
};

class AwsLcKeyProvider final : public foundation::KeyProvider {
 public:
  explicit AwsLcKeyProvider(SoftwareKeyStore keys);

  foundation::Task<foundation::KeyProviderV1Result<foundation::ProviderInfoV1>> info() const override;
  foundation::Task<foundation::KeyProviderV1Result<foundation::CreateKeyResultV1>> create_key(
      foundation::KeySpec spec, foundation::KeyCreationContext context, foundation::UsageSecrets secrets,
      std::optional<std::vector<foundation::KeyExtensionRequest>> extensions,
      std::optional<foundation::ProviderData> provider_data) const override;
  foundation::Task<foundation::KeyProviderV1Result<foundation::KeyInfo>> delete_key(
      std::string_view key_id, std::optional<foundation::ProviderData> provider_data) const override;
  foundation::Task<foundation::KeyProviderV1Result<foundation::KeyInfo>> get_key(std::string_view key_id) const override;
  foundation::Task<foundation::KeyProviderV1Result<std::vector<foundation::KeyInfo>>> list_keys() const override;
  foundation::Task<foundation::KeyProviderV1Result<foundation::Signature>> sign(
      std::string_view key_id, const foundation::UsageSecrets& secrets, foundation::SigningAlgorithm algorithm,
      foundation::ByteView message) const override;
  foundation::Task<foundation::KeyProviderV1Result<void>> put_certificates(
      std::string_view key_id, std::optional<qnl_wire::JsonValue> chain,
      std::optional<foundation::ProviderData> provider_data,
      std::optional<foundation::KeyCertificate> certificate) const override;

  // The eight specifications this provider creates.
  static std::vector<foundation::KeySpec> supported_specs();

 private:
  SoftwareKeyStore keys_;
  std::shared_ptr<detail::OpenedKeys> opened_;
};

// Open the store (":memory:" for one that ends with the provider; no path: the default store)
// and build the provider. `master_key_file` overrides `default_master_key_path()`.
qnl_runtime::Task<qnl_error::Result<std::shared_ptr<AwsLcKeyProvider2>>> new_aws_lc_key_provider_v2(
    std::optional<std::string> storage_path, std::optional<std::filesystem::path> master_key_file = std::nullopt);
qnl_runtime::Task<qnl_error::Result<std::shared_ptr<AwsLcKeyProvider>>> new_aws_lc_key_provider(
    std::optional<std::string> storage_path, std::optional<std::filesystem::path> master_key_file = std::nullopt);

// The key-agreement provider over the second-generation software key records: a stored key is
// its opened PKCS#8 private key.
std::shared_ptr<const foundation::KeyAgreementProvider> new_key_agreement_with_storage(SoftwareKeyStore keys);

}  // namespace qnl_aws_lc_prov
