#pragma once
// The key provider the local service and the enrollment flow hold: one `KeyProvider2` over up to
// four providers in fixed slots (tpm, ase, software, cng). Every key operation goes to the slot
// named by the scheme of the key identifier ("tpm", "ase", "aws-lc", "cng"; compared in ASCII
// lower case); creation checks the key's strength and the configured requirements, then lets the
// selection engine choose the provider (selection.hpp); listing gives the TPM keys, then the
// software keys; imports go to the CNG, TPM or ASE slot by what the request holds.
//
//   qnl_agg_prov::AggregateKeyProvider2 agg(qnl_agg_prov::callers_aggregate_config(),
//                                           {tpm, {}}, {}, {software, {}}, {});
//   auto key = co_await agg.create_key(request, UsageSecrets::none(), std::nullopt, std::nullopt);
//   auto sig = co_await agg.sign(key->info.key_id, ...);     // reaches the provider that made it
//
// The aggregate never changes after construction and takes no lock; it calls its providers one
// after another. Events of deletion: target "qnl_agg_prov::keyprov2".

#include <optional>
#include <string>
#include <string_view>

#include "foundation/key_provider.hpp"
#include "qnl_agg_prov/config.hpp"
#include "qnl_agg_prov/selection.hpp"

namespace qnl_agg_prov {

inline constexpr std::string_view kAggregateKeyProviderV2Id = "com.quennel.aggregate.key-provider-v2";
inline constexpr std::string_view kAggregateVersion = "0.1.52";

// The security strength of a key type in bits: 80, 112, 128, 128, 192.
std::uint16_t security_bits(foundation::KeyType t);

// The merged description of two providers (an absent one contributes nothing): key types,
// signing algorithms and policy capabilities concatenated without repeats (first place kept);
// attestation kinds concatenated with repeats; extensions concatenated, leaving out an entry whose
// id and both versions equal an earlier one's; capability flags united; the identity of the
// first, and no details, hardware or quote support.
foundation::ProviderInfo merge_provider_info(std::optional<foundation::ProviderInfo> a,
                                             std::optional<foundation::ProviderInfo> b);
// Whether a description says its provider is FIPS-validated (the third capability byte).
bool fips_validated(const foundation::ProviderInfo& info);

class AggregateKeyProvider2 final : public foundation::KeyProvider2 {
 public:
  AggregateKeyProvider2(AggregateConfig config, ProviderSlot tpm, ProviderSlot ase, ProviderSlot software,
                        ProviderSlot cng)
      : config_(std::move(config)),
        tpm_(std::move(tpm)),
        ase_(std::move(ase)),
        software_(std::move(software)),
        cng_(std::move(cng)) {}

  std::string_view id() const override { return kAggregateKeyProviderV2Id; }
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
  foundation::Task<foundation::KeyProviderResult<void>> put_symmetric_key(std::string_view key_id,
                                                                         foundation::SymmetricKeyType type,
                                                                         foundation::SecretBytes key) const override;
  foundation::Task<foundation::KeyProviderResult<std::optional<foundation::SecretBytes>>> get_symmetric_key(
      std::string_view key_id, foundation::SymmetricKeyType type) const override;
  foundation::Task<foundation::KeyProviderResult<bool>> has_symmetric_key(std::string_view key_id,
                                                                         foundation::SymmetricKeyType type) const override;
  foundation::Task<foundation::KeyProviderResult<foundation::KeyInfo>> import_key(
      foundation::ImportKeyRequest request) const override;

  // The provider of a key identifier's scheme; UnsupportedProvider with the lower-cased scheme
  // for an unknown scheme or an empty slot.
  foundation::KeyProviderResult<const foundation::KeyProvider2*> provider_for_scheme(std::string_view scheme) const;

  const AggregateConfig& config() const { return config_; }
  const ProviderSlot& tpm() const { return tpm_; }
  const ProviderSlot& ase() const { return ase_; }
  const ProviderSlot& software() const { return software_; }
  const ProviderSlot& cng() const { return cng_; }

 private:
  AggregateConfig config_;
  ProviderSlot tpm_;
  ProviderSlot ase_;
  ProviderSlot software_;
  ProviderSlot cng_;
};

}  // namespace qnl_agg_prov
