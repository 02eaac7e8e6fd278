// Key creation: checks, then four TPM phases (create the key under the primary, name it, certify
// it, release the primary), each under the TPM mutex, then the record is written last.

#include "certify.hpp"
#include "certify_run.hpp"
#include "common.hpp"
#include "policy.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_storage/kv_store.hpp"
#include "qnl_tpm/key_blobs.hpp"
#include "qnl_tpm/key_client.hpp"
#include "qnl_tpm/primary.hpp"
#include "qnl_tpm_prov/key_provider_v2.hpp"
#include "qnl_tpm_prov/key_record.hpp"

namespace qnl_tpm_prov {

namespace {

namespace log = proxy_utils::log;
using foundation::AuthorizationPolicy;
using foundation::CreateKeyResult;
using foundation::KeyType;
using foundation::SecretBytes;
using foundation::UserVerification;
using foundation::Task;
using v2::KeyProviderError;
using v2::KeyProviderResult;
using v2::kTarget;

// The TPM's limit for an authorization value (the size of a SHA-512 digest).
constexpr std::size_t kMaxAuthValue = 64;

// What the checks before the TPM settle.
struct CreatePlan {
  AuthorizationPolicy policy;
  std::optional<SecretBytes> auth_value;
  std::optional<std::vector<std::uint32_t>> codes;
  foundation::SigningAlgorithm algorithm = foundation::SigningAlgorithm::EcdsaWithSha256;
  qnl_tpm::TpmPrimaryRequest primary;
};

KeyProviderResult<CreatePlan> plan_creation(const foundation::CreateKeyRequest& request,
                                            const foundation::UsageSecrets& secrets,
                                            std::optional<AuthorizationPolicy> policy, bool has_provider_data,
                                            DefaultPrimaryMode mode) {
  CreatePlan plan;
  plan.policy = policy ? std::move(*policy) : foundation::authorization_policy_from_usage(request.usage_policy);
  if (has_provider_data) return std::unexpected(KeyProviderError::unsupported_provider("provider_data not supported"));
  if (request.exportability == foundation::Exportability::Exportable) {
    return std::unexpected(KeyProviderError::policy_violation("exportable keys not supported"));
  }
  if (plan.policy.nv_state) {
    return std::unexpected(KeyProviderError::policy_violation(
        "TPM provider does not yet support nv_state binding. This will be implemented in a future phase."));
  }
  plan.codes = v2::restriction_codes(plan.policy.operation_restrictions);
  switch (plan.policy.user_verification.kind) {
    case UserVerification::Kind::NoSecrets:
      if (secrets.has_secrets()) {
        return std::unexpected(
            KeyProviderError::policy_violation("auth_policy requires no secrets, but usage_secrets provided"));
      }
      break;
    case UserVerification::Kind::Pin:
      plan.auth_value = foundation::pin_from_usage_secrets(secrets);
      if (!plan.auth_value) return std::unexpected(KeyProviderError::policy_violation("missing required PIN secret"));
      if (plan.auth_value->size() > kMaxAuthValue) {
        return std::unexpected(KeyProviderError::invalid_argument("PIN longer than 64 bytes"));
      }
      break;
    case UserVerification::Kind::Bio:
      return std::unexpected(KeyProviderError::policy_violation("TPM provider does not support biometric authentication"));
    case UserVerification::Kind::PinBio:
      return std::unexpected(
          KeyProviderError::policy_violation("TPM provider does not support combined PIN+Bio authentication"));
    case UserVerification::Kind::MultiPath:
      return std::unexpected(KeyProviderError::policy_violation(
          "TPM provider does not yet support multi-path policies (PolicyOR). This will be implemented in a future phase."));
  }
  auto algorithm = foundation::default_signing_algorithm(request.key_type);
  if (!algorithm) return std::unexpected(KeyProviderError::unsupported_key_type(algorithm.error()));
  plan.algorithm = *algorithm;
  plan.primary = primary_request_for_creation(foundation::tpm_primary_strategy(request.extensions), mode, request.key_type);
  return plan;
}

qnl_tpm::SigningChildRequest child_template(KeyType type, foundation::SigningAlgorithm algorithm, qnl_tpm::KeyPolicy policy) {
  qnl_tpm::SigningChildRequest r;
  r.policy = std::move(policy);
  if (type == KeyType::Rsa2048) r.rsa_key_bits = 2048;
  if (type == KeyType::Rsa4096) r.rsa_key_bits = 4096;
  r.name_alg = qnl_tpm::DigestAlgorithm::Sha256;
  r.signing_alg = algorithm;
  return r;
}

// The key's attributes, in their written order, with the label set last.
std::optional<qnl_wire::JsonValue> key_attributes(const foundation::CreateKeyRequest& request, const CreatePlan& plan) {
  auto attributes = qnl_wire::JsonValue::object();
  if (auto ek = foundation::tpm_ek_policy(request.extensions)) {
    attributes.insert("ek_policy_activation", ek->enable_policy_activation);
    attributes.insert("verify_ek_cert", ek->verify_ek_cert);
  }
  if (plan.policy.user_verification.kind != UserVerification::Kind::NoSecrets) attributes.insert("auth_policy_secret", true);
  if (const auto& ops = plan.policy.operation_restrictions) {
    auto names = qnl_wire::JsonValue::array();
    for (auto op : *ops) names.push_back(std::string(foundation::debug_name(op)));
    attributes.insert(std::string(v2::kOperationsAttribute), std::move(names));
  }
  if (const auto& platform = plan.policy.platform_state) {
    if (platform->secure_boot) attributes.insert("auth_policy_platform", std::string("secure-boot"));
    if (platform->pcr_indices) {
      auto pcrs = qnl_wire::JsonValue::array();
      for (auto i : *platform->pcr_indices) pcrs.push_back(std::to_string(i));
      attributes.insert(std::string(v2::kPcrsAttribute), std::move(pcrs));
    }
  }
  return foundation::attributes_with_label(attributes, request.label);
}

// Flushes the primary under the TPM mutex and answers `error`.
Task<KeyProviderError> release_primary(TpmServiceRecord tpm, qnl_tpm::KeyHandle primary, KeyProviderError error) {
  auto guard = co_await tpm->mutex.lock();
  if (guard) co_await v2::flush_quietly(tpm->tpm, primary);
  co_return error;
}

}  // namespace

Task<KeyProviderResult<CreateKeyResult>> TpmKeyProvider2::create_key(
    foundation::CreateKeyRequest request, foundation::UsageSecrets secrets, std::optional<AuthorizationPolicy> policy,
    std::optional<foundation::ProviderData> provider_data) const {
  const bool has_provider_data = provider_data.has_value();
  provider_data.reset();  // wiped: this provider never uses it
  auto planned = plan_creation(request, secrets, std::move(policy), has_provider_data, primary_mode_);
  if (!planned) co_return std::unexpected(std::move(planned.error()));
  CreatePlan& plan = *planned;
  const TpmServiceRecord tpm = tpm_;
  const qnl_tpm::TpmContextHandle& handle = tpm->tpm;

  // Phase A: the primary and the new key under it.
  auto phase_a = co_await v2::lock_tpm(*tpm);
  if (!phase_a) co_return std::unexpected(std::move(phase_a.error()));
  auto obtained = co_await qnl_tpm::obtain_primary(handle, plan.primary);
  if (!obtained) co_return std::unexpected(KeyProviderError::internal(std::move(obtained.error())));
  const qnl_tpm::KeyHandle primary = obtained->primary.handle;
  const std::optional<qnl_tpm::PersistentSlot> parent_slot = obtained->persistent;
  std::optional<std::vector<std::uint8_t>> pcrs;
  if (plan.policy.platform_state) pcrs = plan.policy.platform_state->pcr_indices;
  auto child_policy = co_await v2::derive_child_policy(handle, plan.auth_value, plan.codes, pcrs);
  if (!child_policy) {
    co_await v2::flush_quietly(handle, primary);
    co_return std::unexpected(std::move(child_policy.error()));
  }
  auto child_request = child_template(request.key_type, plan.algorithm, std::move(*child_policy));
  auto created = co_await qnl_tpm::create_signing_child(handle, std::move(child_request), primary);
  if (!created) {
    co_await v2::flush_quietly(handle, primary);
    co_return std::unexpected(KeyProviderError::internal(std::move(created.error())));
  }
  qnl_tpm::TpmObjectBlob& blob = *created;
  auto public_key = v2::public_key_of(blob.out_public.value);
  if (!public_key) {
    co_await v2::flush_quietly(handle, primary);
    co_return std::unexpected(std::move(public_key.error()));
  }
  phase_a->unlock();

  // Phase B: the key's TPM name, its id and URI.
  auto phase_b = co_await v2::lock_tpm(*tpm);
  if (!phase_b) co_return std::unexpected(std::move(phase_b.error()));
  auto loaded = co_await qnl_tpm::load_object(handle, blob, primary);
  if (!loaded) {
    co_await v2::flush_quietly(handle, primary);
    co_return std::unexpected(KeyProviderError::internal(std::move(loaded.error())));
  }
  auto named = co_await qnl_tpm::read_public_name(handle, *loaded);
  co_await v2::flush_quietly(handle, *loaded);
  if (!named) {
    co_await v2::flush_quietly(handle, primary);
    co_return std::unexpected(KeyProviderError::internal(std::move(named.error())));
  }
  phase_b->unlock();
  const foundation::Bytes name = detail::tpm_name_bytes(named->name);
  auto blobs = qnl_tpm::marshal_tpm_key_blobs(blob);
  if (!blobs) {
    auto error = KeyProviderError::internal(std::move(blobs.error()));
    auto released = co_await release_primary(tpm, primary, std::move(error));
    co_return std::unexpected(std::move(released));
  }
  SecretBytes private_blob = SecretBytes::take(std::move(blobs->first));
  const foundation::Bytes& public_blob = blobs->second;
  auto key_id = tpm_key_id(name, public_blob, private_blob.view());
  if (!key_id) {
    auto error = KeyProviderError::internal(std::move(key_id.error()));
    auto released = co_await release_primary(tpm, primary, std::move(error));
    co_return std::unexpected(std::move(released));
  }
  // The URI and the record name the parent the key really has: a persistent primary only when it
  // was found or made in its slot (a transient fallback primary is re-created at every use).
  auto uri = tpm_key_uri(*key_id, parent_slot);
  if (!uri) {
    auto error = KeyProviderError::internal(foundation::to_string(uri.error()));
    auto released = co_await release_primary(tpm, primary, std::move(error));
    co_return std::unexpected(std::move(released));
  }

  // Phase C: immediate certification.
  auto evidence = co_await v2::certify_new_key(tpm, plan.codes, plan.policy.platform_state.has_value(), plan.auth_value,
                                               primary, blob);
  if (!evidence) {
    auto error = std::move(evidence.error());
    auto released = co_await release_primary(tpm, primary, std::move(error));
    co_return std::unexpected(std::move(released));
  }

  // Phase D: the primary (a persistent one stays in its slot).
  auto phase_d = co_await v2::lock_tpm(*tpm);
  if (!phase_d) co_return std::unexpected(std::move(phase_d.error()));
  if (auto flushed = co_await qnl_tpm::flush_object(handle, primary); !flushed) {
    TLOG_DEBUG(kTarget, "primary handle flush skipped (likely a persistent handle)",
               log::field("error", flushed.error().message()));
  }
  phase_d->unlock();

  auto metadata = key_attributes(request, plan);
  TpmKeyRecordBuilder builder;
  builder.key_type(request.key_type)
      .signing_algorithm(plan.algorithm)
      .key_usage_policy(request.usage_policy)
      .id_hex(*key_id)
      .out_priv_b64(qnl_wire::base64url_encode(private_blob.view()))
      .out_pub_b64(qnl_wire::base64url_encode(public_blob))
      .metadata(metadata);
  if (parent_slot) builder.persistent_handle(std::string(well_known_key_id_text(*parent_slot)));
  if (*evidence) builder.attestation_data_b64(qnl_wire::base64url_encode((*evidence)->json));
  auto record = builder.build();
  if (!record) co_return std::unexpected(KeyProviderError::internal(to_string(record.error())));
  auto written = co_await write_tpm_key_record(*store_, *key_id, std::move(*record));
  if (!written) co_return std::unexpected(std::move(written.error()));

  CreateKeyResult result;
  result.info.public_key = std::move(public_key->key);
  result.info.key_id = uri->text();
  result.info.label = foundation::attribute_label(metadata);
  result.info.usage_policy = request.usage_policy;
  result.info.exportability = request.exportability;
  result.info.location = foundation::KeyLocation::Platform;
  if (*evidence) result.attestation = std::move((*evidence)->parsed);
  co_return result;
}

}  // namespace qnl_tpm_prov
