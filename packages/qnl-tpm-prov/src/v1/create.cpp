// Key creation: the request is checked without the TPM; then the key is made under a transient
// primary, named, described by the TPM, certified, quoted as the extensions ask, described in its
// creation properties and a certificate request, the primary flushed, and the record written last.

#include "creation.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_tpm_prov/key_provider.hpp"
#include "qnl_tpm_prov/key_provider_v2.hpp"

namespace qnl_tpm_prov {

namespace {

namespace log = proxy_utils::log;
using foundation::CreateKeyResultV1;
using foundation::SecretBytes;
using foundation::Task;
using v1::KeyProviderV1Error;
using v1::KeyProviderV1Result;
using v1::kTarget;

// What the checks before the TPM settle.
struct CreatePlan {
  foundation::SigningAlgorithm algorithm = foundation::SigningAlgorithm::EcdsaWithSha256;
  std::optional<SecretBytes> auth_value;
};

KeyProviderV1Result<CreatePlan> check_request(const foundation::KeySpec& spec, const foundation::UsageSecrets& secrets,
                                              const std::optional<std::vector<foundation::KeyExtensionRequest>>& extensions,
                                              const std::optional<foundation::ProviderData>& provider_data) {
  if (extensions) {
    for (const auto& e : *extensions) {
      if (e.id != kTpmQuoteExtension) return std::unexpected(KeyProviderV1Error::unsupported_extension(e.id));
      if (e.version != 1) return std::unexpected(KeyProviderV1Error::unsupported_extension(e.id + "@" + std::to_string(e.version)));
    }
  }
  if (spec.provider_id != kTpmKeyProviderId) return std::unexpected(KeyProviderV1Error::unsupported_provider(spec.provider_id));
  if (provider_data) return std::unexpected(KeyProviderV1Error::unsupported_provider_data(provider_data));
  auto pin = v1::pin_for_policy(spec.usage_policy, secrets);
  if (!pin) return std::unexpected(std::move(pin.error()));
  if (spec.attestation != foundation::AttestationCapability::Attested) {
    return std::unexpected(KeyProviderV1Error::unsupported_attestation_capability(spec.attestation));
  }
  if (spec.location != foundation::KeyLocation::Platform) return std::unexpected(KeyProviderV1Error::unsupported_location(spec.location));
  if (spec.exportability != foundation::Exportability::NotExportable) {
    return std::unexpected(KeyProviderV1Error::unsupported_key_export(spec.exportability));
  }
  auto algorithm = foundation::default_signing_algorithm(spec.key_type);
  if (!algorithm) return std::unexpected(KeyProviderV1Error::unsupported_algorithm(algorithm.error()));
  return CreatePlan{*algorithm, std::move(*pin)};
}

// Flushes the primary under the TPM mutex; a failure is only logged.
Task<void> release_primary(TpmServiceRecord tpm, qnl_tpm::KeyHandle primary) {
  auto guard = co_await tpm->mutex.lock();
  if (!guard) co_return;
  auto flushed = co_await qnl_tpm::flush_object(tpm->tpm, primary);
  guard->unlock();
  if (!flushed) {
    TLOG_DEBUG(kTarget, "primary handle flush skipped (likely a persistent handle)", log::field("error", flushed.error().message()));
  }
}

KeyProviderV1Error record_failure(const foundation::KeyProviderError& e) {
  if (const auto* cause = e.cause()) return KeyProviderV1Error::internal(*cause);
  return KeyProviderV1Error::internal(foundation::to_string(e));
}

}  // namespace

Task<KeyProviderV1Result<CreateKeyResultV1>> TpmKeyProvider::create_key(
    foundation::KeySpec spec, foundation::KeyCreationContext context, foundation::UsageSecrets secrets,
    std::optional<std::vector<foundation::KeyExtensionRequest>> extensions,
    std::optional<foundation::ProviderData> provider_data) const {
  auto planned = check_request(spec, secrets, extensions, provider_data);
  provider_data.reset();  // wiped: never used
  if (!planned) co_return std::unexpected(std::move(planned.error()));
  const CreatePlan& plan = *planned;
  const TpmServiceRecord tpm = tpm_;

  auto provisioning = v1::provision_signing_key(tpm, plan.algorithm, spec.key_type, plan.auth_value);
  auto provisioned = co_await std::move(provisioning);
  if (!provisioned) co_return std::unexpected(std::move(provisioned.error()));
  const qnl_tpm::KeyHandle primary = provisioned->primary.handle;
  const qnl_tpm::TpmObjectBlob& blob = provisioned->blob;

  // From here every failure flushes the primary before it is returned.
  std::optional<KeyProviderV1Error> failure;
  std::optional<v1::NamedKey> named;
  std::optional<foundation::GeneratorProperties> generator;
  std::optional<v1::CertifyEvidence> evidence;
  qnl_wire::JsonValue snapshot;
  std::optional<v1::KeyMetadata> metadata;
  std::optional<std::string> csr;
  {
    auto op = v1::name_signing_key(tpm, primary, blob);
    auto step = co_await std::move(op);
    if (step) named = std::move(*step); else failure = std::move(step.error());
  }
  if (!failure) {
    auto op = v1::collect_tpm_generator_properties(tpm);
    auto step = co_await std::move(op);
    if (step) generator = std::move(*step); else failure = std::move(step.error());
  }
  if (!failure) {
    auto op = v1::collect_certify_evidence(tpm, primary, blob, plan.auth_value);
    auto step = co_await std::move(op);
    if (step) evidence = std::move(*step); else failure = std::move(step.error());
  }
  if (!failure) {
    snapshot = evidence->map;  // the record keeps the certification alone
    const std::vector<foundation::KeyExtensionRequest> requests = extensions.value_or(std::vector<foundation::KeyExtensionRequest>{});
    for (const auto& request : requests) {
      auto op = v1::collect_quote_evidence(tpm, request, evidence->map);
      auto step = co_await std::move(op);
      if (!step) {
        failure = std::move(step.error());
        break;
      }
    }
  }
  if (!failure) {
    auto step = v1::build_key_metadata(context, spec.usage_policy, evidence->map, evidence->json, std::move(*generator));
    if (step) metadata = std::move(*step); else failure = std::move(step.error());
  }
  if (!failure) {
    auto op = v1::build_key_csr(tpm, context.subject, metadata->properties, primary, blob, plan.algorithm,
                                provisioned->spki, plan.auth_value);
    auto step = co_await std::move(op);
    if (step) csr = std::move(*step); else failure = std::move(step.error());
  }
  auto releasing = release_primary(tpm, primary);
  co_await std::move(releasing);
  if (failure) co_return std::unexpected(std::move(*failure));

  TpmKeyRecordBuilder builder;
  builder.key_type(spec.key_type)
      .signing_algorithm(plan.algorithm)
      .key_usage_policy(spec.usage_policy)
      .id_hex(named->id)
      .out_priv_b64(qnl_wire::base64url_encode(named->private_blob.view()))
      .out_pub_b64(qnl_wire::base64url_encode(named->public_blob))
      .attestation_data_b64(qnl_wire::base64url_encode(foundation::ByteView(
          reinterpret_cast<const std::uint8_t*>(evidence->json.data()), evidence->json.size())))
      .attestation_parsed(std::move(snapshot));
  auto record = builder.build();
  if (!record) co_return std::unexpected(KeyProviderV1Error::internal(to_string(record.error())));
  auto writing = write_tpm_key_record(*store_, named->id, std::move(*record));
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(record_failure(written.error()));

  CreateKeyResultV1 result;
  result.info.public_key = std::move(provisioned->public_key);
  result.info.key_id = named->uri;
  result.info.usage_policy = spec.usage_policy;
  result.info.exportability = foundation::Exportability::NotExportable;
  result.info.location = foundation::KeyLocation::Platform;
  result.creation = foundation::KeyCreationResult::make(std::move(*csr), std::move(metadata->json));
  co_return result;
}

}  // namespace qnl_tpm_prov
