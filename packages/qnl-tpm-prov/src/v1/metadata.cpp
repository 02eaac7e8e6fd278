// What the new key is told with: its generator (the TPM), its creation properties with their
// SHA-384 digest, and a certificate request signed inside the TPM that carries that digest.

#include "creation.hpp"
#include "qnl_tpm/diagnostic.hpp"
#include "qnl_tpm_prov/csr.hpp"
#include "qnl_tpm_prov/key_uri.hpp"

namespace qnl_tpm_prov::v1 {

foundation::GeneratorProperties tpm_generator_properties(const qnl_tpm::TpmInfo& info) {
  using V = foundation::KeyVendor;
  foundation::GeneratorProperties g;
  g.vendor = V::Unknown;
  if (const auto& s = info.vendor_string) {
    if (*s == "yubico") g.vendor = V::Yubico;
    if (*s == "microsoft") g.vendor = V::Microsoft;
    if (*s == "apple") g.vendor = V::Apple;
    if (*s == "vadizo") g.vendor = V::Vadizo;
  }
  g.name = info.vendor_string.value_or("TPM");
  g.os = foundation::OsKind::Windows;  // the system the program is built for
  g.mechanism = foundation::KeyStorage::Tpm;
  g.hardware = foundation::HardwareKind::Tpm;
  g.key_location = foundation::KeyLocation::Platform;
  const KeyTpmInfo summary = key_tpm_info(info);
  g.tpm_info = foundation::GeneratorTpmInfo{summary.manufacturer, summary.model, summary.firmware_version};
  return g;
}

Task<KeyProviderV1Result<foundation::GeneratorProperties>> collect_tpm_generator_properties(TpmServiceRecord tpm) {
  auto guard = co_await lock_tpm(*tpm);
  if (!guard) co_return std::unexpected(std::move(guard.error()));
  auto info = co_await qnl_tpm::get_tpm_info(tpm->tpm);
  guard->unlock();
  if (!info) co_return std::unexpected(KeyProviderV1Error::device_error(std::move(info.error())));
  co_return tpm_generator_properties(*info);
}

KeyProviderV1Result<KeyMetadata> build_key_metadata(const foundation::KeyCreationContext& context,
                                                    const foundation::KeyUsagePolicy& policy, const qnl_wire::JsonValue& map,
                                                    const std::string& evidence_json,
                                                    foundation::GeneratorProperties generator) {
  foundation::AttestationProperties attestation;
  attestation.attestation = foundation::AttestationBlob{foundation::AttestationKind::Tpm,
                                                        foundation::Bytes(evidence_json.begin(), evidence_json.end())};
  if (map.is_object()) {
    for (const auto& [name, value] : map.as_object()) attestation.attestation_parsed[name] = value;
  }
  auto properties = foundation::KeyCreationPropertiesBuilder()
                        .correlation_id(context.correlation_id)
                        .entity_id(context.entity_id)
                        .features(context.features)
                        .key_usage_policy(policy)
                        .key_location(foundation::KeyLocation::Platform)
                        .key_exportable(foundation::Exportability::NotExportable)
                        .attestation_properties(std::move(attestation))
                        .generator_properties(std::move(generator))
                        .build();
  if (!properties) return std::unexpected(KeyProviderV1Error::internal(foundation::to_string(properties.error())));
  std::string json = foundation::to_json(*properties);
  std::string digest = key_properties_digest_hex(json);
  return KeyMetadata{std::move(*properties), std::move(json), std::move(digest)};
}

Task<KeyProviderV1Result<std::string>> build_key_csr(TpmServiceRecord tpm, std::string subject,
                                                     foundation::KeyCreationProperties properties,
                                                     qnl_tpm::KeyHandle primary, const qnl_tpm::TpmObjectBlob& blob,
                                                     foundation::SigningAlgorithm algorithm, foundation::Bytes spki,
                                                     const std::optional<foundation::SecretBytes>& auth_value) {
  if (auto name = csr_subject_der(subject); !name) {
    co_return std::unexpected(KeyProviderV1Error::internal("Failed to parse subject DN: " + name.error().message()));
  }
  TpmCsrKey key{std::move(tpm), qnl_tpm::TpmObjectBlob{blob.out_private.clone(), blob.out_public}, primary, algorithm,
                std::move(spki), auth_value ? std::optional(auth_value->clone()) : std::nullopt};
  auto pem = co_await create_tpm_csr(std::move(key), std::move(subject), std::move(properties));
  if (!pem) co_return std::unexpected(KeyProviderV1Error::internal(std::move(pem.error())));
  co_return std::move(*pem);
}

}  // namespace qnl_tpm_prov::v1
