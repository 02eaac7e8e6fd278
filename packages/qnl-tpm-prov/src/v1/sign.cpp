// Signing: the record is read and checked without the TPM; then, under the TPM mutex, a transient
// primary is made, the message hashed by the TPM, the key loaded, the digest signed and both
// objects flushed again; the signature is converted before the mutex is released.

#include "common.hpp"
#include "qnl_storage/kv_store.hpp"
#include "qnl_tpm/crypto_client.hpp"
#include "qnl_tpm/key_blobs.hpp"
#include "qnl_tpm/primary.hpp"
#include "qnl_tpm_prov/key_provider.hpp"
#include "qnl_tpm_prov/key_uri.hpp"

namespace qnl_tpm_prov {

namespace {

using foundation::SecretBytes;
using foundation::Signature;
using foundation::SigningAlgorithm;
using foundation::Task;
using v1::KeyProviderV1Error;
using v1::KeyProviderV1Result;

KeyProviderV1Result<Signature> convert(SigningAlgorithm algorithm, const foundation::Bytes& bytes) {
  switch (algorithm) {
    case SigningAlgorithm::RsaWithSha256:
    case SigningAlgorithm::RsaWithSha384:
    case SigningAlgorithm::RsaWithSha512: return foundation::signature_from_raw(bytes);
    case SigningAlgorithm::EcdsaWithSha256:
    case SigningAlgorithm::EcdsaWithSha384: {
      auto sig = foundation::signature_from_der(bytes);
      if (!sig) return std::unexpected(KeyProviderV1Error::internal(foundation::to_string(sig.error())));
      return std::move(*sig);
    }
    default: break;
  }
  return std::unexpected(KeyProviderV1Error::unsupported_algorithm(std::string(foundation::to_string(algorithm))));
}

// The TPM part, under the mutex: primary, digest, load, signature, flushes and the conversion.
Task<KeyProviderV1Result<Signature>> sign_in_tpm(const qnl_tpm::TpmContextHandle& h, qnl_tpm::TpmObjectBlob& key,
                                                 std::optional<SecretBytes> pin, SigningAlgorithm algorithm,
                                                 foundation::ByteView message) {
  auto primary = co_await qnl_tpm::get_primary(h, default_primary_request(DefaultPrimaryMode::Transient, foundation::KeyType::Rsa2048));
  if (!primary) co_return std::unexpected(KeyProviderV1Error::device_error(std::move(primary.error())));
  const qnl_tpm::KeyHandle primary_handle = primary->handle;
  auto digest = co_await qnl_tpm::digest_for_signature(h, algorithm, message);
  if (!digest) {
    co_await v1::flush_quietly(h, primary_handle);
    co_return std::unexpected(KeyProviderV1Error::device_error(qnl_error::Error(qnl_tpm::to_string(digest.error()))));
  }
  auto loaded = co_await qnl_tpm::load_object(h, key, primary_handle);
  if (!loaded) {
    co_await v1::flush_quietly(h, primary_handle);
    co_return std::unexpected(KeyProviderV1Error::device_error(std::move(loaded.error())));
  }
  std::optional<qnl_tpm::SignAuth> auth;
  if (pin) auth = qnl_tpm::SignAuth{qnl_tpm::SignAuth::AuthValue{std::move(*pin)}};
  auto signature = co_await qnl_tpm::sign_digest(h, std::move(auth), *digest, *loaded, algorithm);
  co_await v1::flush_quietly(h, *loaded);
  co_await v1::flush_quietly(h, primary_handle);
  if (!signature) co_return std::unexpected(KeyProviderV1Error::device_error(std::move(signature.error())));
  co_return convert(algorithm, *signature);
}

}  // namespace

Task<KeyProviderV1Result<Signature>> TpmKeyProvider::sign(std::string_view key_id, const foundation::UsageSecrets& secrets,
                                                          SigningAlgorithm algorithm, foundation::ByteView message) const {
  const std::string key_ref(key_id);
  const std::string_view scheme = foundation::key_id_scheme(key_ref);
  if (scheme != "tpm") {
    co_return std::unexpected(KeyProviderV1Error::unsupported_provider("unsupported key provider scheme: " + std::string(scheme)));
  }
  auto stored = co_await v1::read_stored_key(*store_, key_ref);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  const TpmKeyRecord& record = stored->record;
  if (record.state != TpmKeyState::Active) co_return std::unexpected(KeyProviderV1Error::key_not_found(key_ref));
  if (!record.attestation_data_b64) co_return std::unexpected(KeyProviderV1Error::internal("Missing attestation evidence for key"));
  if (record.signing_algorithm != algorithm) {
    co_return std::unexpected(KeyProviderV1Error::unsupported_algorithm(
        "algorithm mismatch: key stored as " + std::string(foundation::to_string(record.signing_algorithm)) +
        ", requested " + std::string(foundation::to_string(algorithm))));
  }
  auto pin = v1::pin_for_policy(record.key_usage_policy, secrets);
  if (!pin) co_return std::unexpected(std::move(pin.error()));
  auto priv = decode_record_b64(record.out_priv_b64);
  if (!priv) co_return std::unexpected(KeyProviderV1Error::internal(std::move(priv.error())));
  auto pub = decode_record_b64(record.out_pub_b64);
  if (!pub) co_return std::unexpected(KeyProviderV1Error::internal(std::move(pub.error())));
  auto key = qnl_tpm::parse_tpm_key_blobs(priv->view(), pub->view());
  if (!key) co_return std::unexpected(KeyProviderV1Error::internal(std::move(key.error())));

  const TpmServiceRecord tpm = tpm_;
  auto guard = co_await v1::lock_tpm(*tpm);
  if (!guard) co_return std::unexpected(std::move(guard.error()));
  auto signature = co_await sign_in_tpm(tpm->tpm, *key, std::move(*pin), algorithm, message);
  guard->unlock();
  co_return signature;
}

}  // namespace qnl_tpm_prov
