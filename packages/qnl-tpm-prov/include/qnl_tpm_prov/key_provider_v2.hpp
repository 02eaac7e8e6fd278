#pragma once
// The TPM key provider of the second generation: signing keys created inside the TPM under a
// storage primary, kept outside it as wrapped blobs in the key-value store (one TpmKeyRecord per
// key), loaded again for every use, bound to PINs, TPM commands and PCR values through TPM
// policies, and certified by a throw-away attestation key when they are made.
//
//   auto tpm = qnl_tpm_prov::new_tpm_key_provider_v2(store);   // opens TARNU_TPM_TCTI
//   if (!tpm) ...;                                              // the wiring goes on without it
//   auto key = co_await (*tpm)->create_key(request, UsageSecrets::none(), std::nullopt, std::nullopt);
//   // key->info.key_id: "tpm://key?v=1&id=<64 hex>&ph=srk"
//   auto sig = co_await (*tpm)->sign(key->info.key_id, UsageSecrets::none(),
//                                    SigningAlgorithm::EcdsaWithSha256, message);
//
// Every run of TPM commands that belongs together (a whole signature, each phase of a creation)
// holds the provider's TPM mutex; checks the stored record alone decides come before it, store
// reads and writes after it. Every object an operation loads is flushed before the mutex is
// released, on failure too. Copies of the provider share the TPM context and the store.
//
// Beside creation and signing: lookup, listing, labels and soft deletion on the records alone;
// attestation (the creation's certification evidence and a fresh PCR quote); one AES key sealed by
// the TPM beside a key; the import of key blobs this TPM made (see import.hpp).

#include <memory>
#include <optional>
#include <string_view>

#include "foundation/key_provider.hpp"
#include "qnl_error/error.hpp"
#include "qnl_tpm_prov/key_uri.hpp"
#include "qnl_tpm_prov/service.hpp"

namespace qnl_storage {
class KeyValueStore;
}

namespace qnl_tpm_prov {

inline constexpr std::string_view kTpmKeyProviderV2Id = "com.quennel.tpm.key-provider-v2";
inline constexpr std::string_view kTpmQuoteExtension = "com.quennel.tpm.quote";

class TpmKeyProvider2 final : public foundation::KeyProvider2 {
 public:
  TpmKeyProvider2(TpmServiceRecord tpm, std::shared_ptr<qnl_storage::KeyValueStore> store,
                  DefaultPrimaryMode primary_mode = DefaultPrimaryMode::PreferPersistentSrk)
      : tpm_(std::move(tpm)), store_(std::move(store)), primary_mode_(primary_mode) {}

  std::string_view id() const override { return kTpmKeyProviderV2Id; }
  foundation::Task<foundation::KeyProviderResult<foundation::ProviderInfo>> info() const override;
  foundation::Task<foundation::KeyProviderResult<foundation::CreateKeyResult>> create_key(
      foundation::CreateKeyRequest request, foundation::UsageSecrets secrets,
      std::optional<foundation::AuthorizationPolicy> policy,
      std::optional<foundation::ProviderData> provider_data) const override;
  foundation::Task<foundation::KeyProviderResult<foundation::AttestationEvidence>> attest(
      std::string_view key_id, foundation::AttestationRequest request) const override;
  foundation::Task<foundation::KeyProviderResult<foundation::KeyInfo>> get_key(std::string_view key_id) const override;
  foundation::Task<foundation::KeyProviderResult<std::vector<foundation::KeyInfo>>> list_keys() const override;
  foundation::Task<foundation::KeyProviderResult<foundation::Signature>> sign(std::string_view key_id,
                                                                             const foundation::UsageSecrets& secrets,
                                                                             foundation::SigningAlgorithm algorithm,
                                                                             foundation::ByteView message) const override;
  foundation::Task<foundation::KeyProviderResult<foundation::KeyInfo>> set_label(
      std::string_view key_id, std::optional<std::string> label) const override;
  foundation::Task<foundation::KeyProviderResult<foundation::KeyInfo>> delete_key(std::string_view key_id) const override;
  foundation::Task<foundation::KeyProviderResult<void>> put_symmetric_key(std::string_view key_id,
                                                                         foundation::SymmetricKeyType type,
                                                                         foundation::SecretBytes key) const override;
  foundation::Task<foundation::KeyProviderResult<std::optional<foundation::SecretBytes>>> get_symmetric_key(
      std::string_view key_id, foundation::SymmetricKeyType type) const override;
  foundation::Task<foundation::KeyProviderResult<bool>> has_symmetric_key(std::string_view key_id,
                                                                         foundation::SymmetricKeyType type) const override;
  foundation::Task<foundation::KeyProviderResult<foundation::KeyInfo>> import_key(
      foundation::ImportKeyRequest request) const override;

  const TpmServiceRecord& tpm() const { return tpm_; }
  const std::shared_ptr<qnl_storage::KeyValueStore>& store() const { return store_; }
  DefaultPrimaryMode primary_mode() const { return primary_mode_; }

 private:
  TpmServiceRecord tpm_;
  std::shared_ptr<qnl_storage::KeyValueStore> store_;
  DefaultPrimaryMode primary_mode_;
};

// Opens a TPM context (tpm_context_new) for a provider over `store`, with the default primary
// "prefer the persistent SRK". The context's failure passes on unchanged.
qnl_error::Result<std::shared_ptr<TpmKeyProvider2>> new_tpm_key_provider_v2(
    std::shared_ptr<qnl_storage::KeyValueStore> store);

}  // namespace qnl_tpm_prov
