#pragma once
// The TPM key provider of the first generation: signing keys created inside the TPM under a
// transient storage primary, certified at once by a throw-away attestation key, kept outside the
// TPM as wrapped blobs in the same key records as the second generation, and handed back with
// their creation properties and a certificate request signed inside the TPM that binds those
// properties by their SHA-384 digest. A certificate text can be kept beside each key.
//
//   auto tpm = co_await qnl_tpm_prov::new_tpm_key_provider();   // default store, TARNU_TPM_TCTI
//   if (!tpm) ...;                                               // the wiring goes on without it
//   foundation::KeySpec spec{"com.quennel.tpm.key-provider", KeyUsagePolicy::none(),
//                            Exportability::NotExportable, AttestationCapability::Attested,
//                            KeyLocation::Platform, KeyType::EccP256};
//   auto key = co_await (*tpm)->create_key(spec, context, UsageSecrets::none(), std::nullopt, std::nullopt);
//   // key->info.key_id: "tpm://key?v=1&id=<64 hex>"; key->creation.csr_pem, .properties_json
//   auto sig = co_await (*tpm)->sign(key->info.key_id, UsageSecrets::none(),
//                                    SigningAlgorithm::EcdsaWithSha256, message);
//
// Creation takes the extension "com.quennel.tpm.quote" (version 1): a PCR quote by another
// throw-away attestation key, kept in the creation properties (not in the key record). Only the
// keys this provider offers in `info` are made: not exportable, attested, on the platform, with
// no user verification or an outside PIN.
//
// Every run of TPM commands that belongs together (a whole signature, each step of a creation)
// holds the provider's TPM mutex; the record checks come before it, store reads and writes after
// it. Every object an operation loads is flushed before the mutex is released. Deletion is soft:
// the record stays, marked deleted, without its private blob, and a tombstone is written beside it.

#include <memory>
#include <optional>
#include <string_view>

#include "foundation/key_provider.hpp"
#include "qnl_error/error.hpp"
#include "qnl_tpm_prov/service.hpp"

namespace qnl_storage {
class KeyValueStore;
}

namespace qnl_tpm_prov {

inline constexpr std::string_view kTpmKeyProviderId = "com.quennel.tpm.key-provider";

class TpmKeyProvider final : public foundation::KeyProvider {
 public:
  TpmKeyProvider(TpmServiceRecord tpm, std::shared_ptr<qnl_storage::KeyValueStore> store)
      : tpm_(std::move(tpm)), store_(std::move(store)) {}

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

  const TpmServiceRecord& tpm() const { return tpm_; }
  const std::shared_ptr<qnl_storage::KeyValueStore>& store() const { return store_; }

 private:
  TpmServiceRecord tpm_;
  std::shared_ptr<qnl_storage::KeyValueStore> store_;
};

// Opens the default key-value store, then a TPM context (tpm_context_new); the first failure
// passes on unchanged.
qnl_runtime::Task<qnl_error::Result<std::shared_ptr<TpmKeyProvider>>> new_tpm_key_provider();
// The same over a store the caller opened.
qnl_error::Result<std::shared_ptr<TpmKeyProvider>> new_tpm_key_provider(std::shared_ptr<qnl_storage::KeyValueStore> store);

}  // namespace qnl_tpm_prov
