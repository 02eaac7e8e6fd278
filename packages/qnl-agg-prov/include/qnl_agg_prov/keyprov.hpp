#pragma once
// The first-generation aggregate key provider: one `KeyProvider` ("com.quennel.aggregate.key-
// provider") over the first-generation TPM provider, an ASE slot this system leaves empty, and
// the first-generation software provider. Key operations go to the slot named by the scheme of the
// key identifier ("tpm", "ase", "aws-lc"; compared in ASCII lower case); creation either tries the
// providers in order (a specification naming the aggregate) or goes to the one it names; `info`
// and `list_keys` combine all providers.
//
//   auto agg = co_await qnl_agg_prov::new_aggregate_key_provider();   // default store and TPM
//   if (!agg) ...;                         // "no key providers available (features disabled ...)"
//   foundation::KeySpec spec{"com.quennel.aggregate.key-provider", ...};
//   auto key = co_await (*agg)->create_key(spec, context, secrets, std::nullopt, std::nullopt);
//
// Only construction logs (target "qnl_agg_prov::keyprov"): INFO "enabled TPM key provider", WARN
// "TPM key provider unavailable; continuing", INFO "enabled aws-lc software key provider", WARN
// "aws-lc key provider unavailable". The object never changes after construction, takes no lock
// and calls its providers one after another.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "foundation/key_provider.hpp"
#include "qnl_error/error.hpp"

namespace qnl_agg_prov {

inline constexpr std::string_view kAggregateKeyProviderId = "com.quennel.aggregate.key-provider";

// The merged description of several providers' descriptions, in provider order: the aggregate's id
// and version "0.1.52"; the counters summed (saturating; the optional one absent when no
// description has it); hardware, library and description the first present; specifications and
// extension descriptors united (first place kept). One description is returned with only its id
// and version replaced.
foundation::ProviderInfoV1 merge_provider_info_v1(std::vector<foundation::ProviderInfoV1> infos);

// Whether a creation failure lets the creation chain move on to the next provider: the nine
// "unsupported" variants that describe the request (key type, attestation, usage, usage secret,
// location, provider, export, provider data, extension).
bool creation_may_move_on(const foundation::KeyProviderV1Error& e);

class AggregateKeyProvider final : public foundation::KeyProvider {
 public:
  using Slot = std::shared_ptr<const foundation::KeyProvider>;
  AggregateKeyProvider(Slot tpm, Slot ase, Slot software)
      : tpm_(std::move(tpm)), ase_(std::move(ase)), software_(std::move(software)) {}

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

  // The provider of a key identifier's scheme. An empty known slot gives UnsupportedProvider with
  // the scheme as written (lower-cased when `lower_cased_always`); an unknown scheme with the
  // lower-cased scheme.
  foundation::KeyProviderV1Result<const foundation::KeyProvider*> route(std::string_view key_id,
                                                                      bool lower_cased_always = false) const;

  const Slot& tpm() const { return tpm_; }
  const Slot& ase() const { return ase_; }
  const Slot& software() const { return software_; }

 private:
  // The present slots in the order tpm, ase, software.
  std::vector<const foundation::KeyProvider*> present() const;

  Slot tpm_;
  Slot ase_;
  Slot software_;
};

// Builds the aggregate over the first-generation TPM provider (its own handle on the key store,
// a TPM context of TARNU_TPM_TCTI) and software provider (a second handle on the same store).
// Fails with "no key providers available (features disabled or providers failed to initialize)"
// when neither could be built. `storage_path` absent: the store's default file; `master_key_file`
// overrides where the software provider keeps its sealing key (tests, tools).
foundation::Task<qnl_error::Result<std::shared_ptr<const AggregateKeyProvider>>> new_aggregate_key_provider(
    std::optional<std::filesystem::path> storage_path = std::nullopt,
    std::optional<std::filesystem::path> master_key_file = std::nullopt);

}  // namespace qnl_agg_prov
