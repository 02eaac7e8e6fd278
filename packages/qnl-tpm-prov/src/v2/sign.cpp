// Signing: the record is read and checked without the TPM, then, under the TPM mutex, the primary
// is obtained, the message hashed by the TPM, the root key (three-level keys) and the key loaded,
// the digest signed and everything loaded flushed again.

#include "common.hpp"
#include "policy.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_tpm/crypto_client.hpp"
#include "qnl_tpm/key_blobs.hpp"
#include "qnl_tpm/primary.hpp"
#include "qnl_tpm_prov/key_provider_v2.hpp"
#include "qnl_tpm_prov/key_record.hpp"

namespace qnl_tpm_prov {

namespace {

using foundation::SecretBytes;
using foundation::Signature;
using foundation::SigningAlgorithm;
using foundation::Task;
using v2::KeyProviderError;
using v2::KeyProviderResult;

constexpr std::size_t kMaxAuthValue = 64;

// The PIN the key's usage policy asks for (none for a key without one).
KeyProviderResult<std::optional<SecretBytes>> use_pin(const foundation::KeyUsagePolicy& policy,
                                                      const foundation::UsageSecrets& secrets) {
  using K = foundation::KeyUsagePolicy::Kind;
  if (policy.kind == K::None) {
    if (secrets.has_secrets()) return std::unexpected(KeyProviderError::policy_violation("unexpected secrets"));
    return std::optional<SecretBytes>();
  }
  if (policy.kind == K::Pin && policy.pin == foundation::FactorSource::External) {
    auto pin = foundation::pin_from_usage_secrets(secrets);
    if (!pin) return std::unexpected(KeyProviderError::policy_violation("missing pin"));
    if (pin->size() > kMaxAuthValue) return std::unexpected(KeyProviderError::invalid_argument("PIN longer than 64 bytes"));
    return pin;
  }
  return std::unexpected(KeyProviderError::unsupported_usage_policy(policy));
}

KeyProviderResult<qnl_tpm::TpmObjectBlob> decode_blobs(std::string_view priv_b64, std::string_view pub_b64) {
  auto priv = decode_record_b64(priv_b64);
  if (!priv) return std::unexpected(KeyProviderError::internal(std::move(priv.error())));
  auto pub = decode_record_b64(pub_b64);
  if (!pub) return std::unexpected(KeyProviderError::internal(std::move(pub.error())));
  auto blob = qnl_tpm::parse_tpm_key_blobs(priv->view(), pub->view());
  if (!blob) return std::unexpected(KeyProviderError::internal(std::move(blob.error())));
  return std::move(*blob);
}

// What the checks before the TPM settle.
struct SignPlan {
  TpmKeyRecord record;
  std::optional<SecretBytes> pin;
  v2::RecordedPolicy policy;
  qnl_tpm::TpmObjectBlob key;
  std::optional<qnl_tpm::TpmObjectBlob> root;
};

KeyProviderResult<foundation::Signature> convert(SigningAlgorithm algorithm, const foundation::Bytes& bytes) {
  switch (algorithm) {
    case SigningAlgorithm::RsaWithSha256:
    case SigningAlgorithm::RsaWithSha384:
    case SigningAlgorithm::RsaWithSha512: return foundation::signature_from_raw(bytes);
    case SigningAlgorithm::EcdsaWithSha256:
    case SigningAlgorithm::EcdsaWithSha384: {
      auto sig = foundation::signature_from_der(bytes);
      if (!sig) return std::unexpected(KeyProviderError::signing_failure("ecdsa sec1: " + foundation::to_string(sig.error())));
      return std::move(*sig);
    }
    default: break;
  }
  return std::unexpected(KeyProviderError::unsupported_provider("unsupported algorithm " + std::string(foundation::to_string(algorithm))));
}

// The TPM part, under the mutex: primary, digest, loads, signature and flushes.
Task<KeyProviderResult<foundation::Bytes>> sign_in_tpm(const qnl_tpm::TpmContextHandle& h, std::string_view key_ref,
                                                      SignPlan& plan, SigningAlgorithm algorithm,
                                                      foundation::ByteView message) {
  auto request = tpm_key_uri_primary_request(key_ref);
  if (!request) {
    co_return std::unexpected(
        KeyProviderError::internal("Failed to build primary request: " + foundation::to_string(request.error())));
  }
  auto primary = co_await qnl_tpm::get_primary(h, *request);
  if (!primary) co_return std::unexpected(KeyProviderError::internal(std::move(primary.error())));
  const qnl_tpm::KeyHandle primary_handle = primary->handle;
  std::optional<qnl_tpm::KeyHandle> root;
  std::optional<qnl_tpm::KeyHandle> key;

  auto digest = co_await qnl_tpm::digest_for_signature(h, algorithm, message);
  if (!digest) {
    co_await v2::flush_quietly(h, primary_handle);
    co_return std::unexpected(KeyProviderError::signing_failure("compute digest: " + qnl_tpm::to_string(digest.error())));
  }
  auto auth = co_await v2::sign_auth_for(h, plan.policy, std::move(plan.pin));
  if (!auth) {
    co_await v2::flush_quietly(h, primary_handle);
    co_return std::unexpected(KeyProviderError::signing_failure("sign: " + auth.error().text()));
  }
  if (plan.root) {
    TLOG_DEBUG(v2::kTarget, "Three-level key hierarchy detected, loading root key under primary");
    auto loaded = co_await qnl_tpm::load_object(h, *plan.root, primary_handle);
    if (!loaded) {
      co_await v2::flush_quietly(h, primary_handle);
      co_return std::unexpected(KeyProviderError::signing_failure("load root key: " + loaded.error().message()));
    }
    root = *loaded;
  }
  auto loaded = co_await qnl_tpm::load_object(h, plan.key, root ? *root : primary_handle);
  if (!loaded) {
    if (root) co_await v2::flush_quietly(h, *root);
    co_await v2::flush_quietly(h, primary_handle);
    co_return std::unexpected(KeyProviderError::signing_failure("load child: " + loaded.error().message()));
  }
  key = *loaded;
  auto signature = co_await qnl_tpm::sign_digest(h, std::move(*auth), *digest, *key, algorithm);
  co_await v2::flush_quietly(h, *key);
  if (root) co_await v2::flush_quietly(h, *root);
  co_await v2::flush_quietly(h, primary_handle);
  if (!signature) co_return std::unexpected(KeyProviderError::signing_failure("sign: " + signature.error().message()));
  co_return std::move(*signature);
}

}  // namespace

Task<KeyProviderResult<Signature>> TpmKeyProvider2::sign(std::string_view key_id, const foundation::UsageSecrets& secrets,
                                                         SigningAlgorithm algorithm, foundation::ByteView message) const {
  const std::string key_ref(key_id);
  const std::string_view scheme = foundation::key_id_scheme(key_ref);
  if (scheme != "tpm") co_return std::unexpected(KeyProviderError::unsupported_provider("scheme " + std::string(scheme)));
  auto stored = co_await v2::read_active_key(*store_, key_ref);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  TpmKeyRecord* record = &stored->record;
  if (record->signing_algorithm != algorithm) {
    co_return std::unexpected(KeyProviderError::signing_failure(
        "algorithm mismatch stored " + std::string(foundation::to_string(record->signing_algorithm)) + " requested " +
        std::string(foundation::to_string(algorithm))));
  }
  auto pin = use_pin(record->key_usage_policy, secrets);
  if (!pin) co_return std::unexpected(std::move(pin.error()));
  auto policy = v2::recorded_policy(record->metadata);
  if (!policy) co_return std::unexpected(std::move(policy.error()));
  if (auto ok = v2::check_signable(*policy); !ok) co_return std::unexpected(std::move(ok.error()));
  auto key = decode_blobs(record->out_priv_b64, record->out_pub_b64);
  if (!key) co_return std::unexpected(std::move(key.error()));
  std::optional<qnl_tpm::TpmObjectBlob> root;
  if (record->root_pub_b64 && record->root_priv_b64) {
    auto decoded = decode_blobs(*record->root_priv_b64, *record->root_pub_b64);
    if (!decoded) co_return std::unexpected(std::move(decoded.error()));
    root = std::move(*decoded);
  }
  SignPlan plan{std::move(stored->record), std::move(*pin), std::move(*policy), std::move(*key), std::move(root)};

  const TpmServiceRecord tpm = tpm_;
  auto guard = co_await v2::lock_tpm(*tpm);
  if (!guard) co_return std::unexpected(std::move(guard.error()));
  auto bytes = co_await sign_in_tpm(tpm->tpm, key_ref, plan, algorithm, message);
  guard->unlock();
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  co_return convert(algorithm, *bytes);
}

}  // namespace qnl_tpm_prov
