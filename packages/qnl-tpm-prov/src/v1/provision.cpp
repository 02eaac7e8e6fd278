// The new key made and named: a transient primary, the signing key under it, its public area read
// back, then its TPM name, marshalled blobs, key id and key URI.

#include "certify_run.hpp"
#include "creation.hpp"
#include "qnl_tpm/key_blobs.hpp"
#include "qnl_tpm/key_client.hpp"
#include "qnl_tpm/primary.hpp"
#include "qnl_tpm_prov/key_uri.hpp"

namespace qnl_tpm_prov::v1 {

KeyProviderV1Result<qnl_tpm::SigningChildRequest> signing_child_template(foundation::SigningAlgorithm algorithm,
                                                                         foundation::KeyType type,
                                                                         const std::optional<foundation::SecretBytes>& auth_value) {
  using A = foundation::SigningAlgorithm;
  qnl_tpm::SigningChildRequest r;
  switch (algorithm) {
    case A::RsaWithSha256:
    case A::RsaWithSha384:
    case A::RsaWithSha512: r.rsa_key_bits = type == foundation::KeyType::Rsa4096 ? 4096 : 2048; break;
    case A::EcdsaWithSha256:
    case A::EcdsaWithSha384: break;
    default: return std::unexpected(KeyProviderV1Error::unsupported_algorithm(std::string(foundation::to_string(algorithm))));
  }
  r.name_alg = qnl_tpm::DigestAlgorithm::Sha256;
  r.signing_alg = algorithm;
  if (auth_value) r.policy.value = qnl_tpm::KeyPolicy::AuthValue{auth_value->clone()};
  return r;
}

Task<KeyProviderV1Result<ProvisionedKey>> provision_signing_key(TpmServiceRecord tpm, foundation::SigningAlgorithm algorithm,
                                                                foundation::KeyType type,
                                                                const std::optional<foundation::SecretBytes>& auth_value) {
  // The template is settled before the TPM is asked for anything.
  auto child = signing_child_template(algorithm, type, auth_value);
  if (!child) co_return std::unexpected(std::move(child.error()));
  const qnl_tpm::TpmContextHandle& h = tpm->tpm;
  auto guard = co_await lock_tpm(*tpm);
  if (!guard) co_return std::unexpected(std::move(guard.error()));
  auto primary = co_await qnl_tpm::get_primary(h, default_primary_request(DefaultPrimaryMode::Transient, type));
  if (!primary) co_return std::unexpected(KeyProviderV1Error::device_error(std::move(primary.error())));
  const qnl_tpm::KeyHandle parent = primary->handle;
  auto created = co_await qnl_tpm::create_signing_child(h, std::move(*child), parent);
  if (!created) {
    co_await flush_quietly(h, parent);
    co_return std::unexpected(KeyProviderV1Error::device_error(std::move(created.error())));
  }
  auto public_key = public_key_of(created->out_public.value);
  if (!public_key) {
    co_await flush_quietly(h, parent);
    co_return std::unexpected(std::move(public_key.error()));
  }
  auto loaded = co_await qnl_tpm::load_object(h, *created, parent);
  if (!loaded) {
    co_await flush_quietly(h, parent);
    co_return std::unexpected(KeyProviderV1Error::device_error(std::move(loaded.error())));
  }
  auto read_back = co_await qnl_tpm::read_public_name(h, *loaded);
  co_await flush_quietly(h, *loaded);
  if (!read_back) {
    co_await flush_quietly(h, parent);
    co_return std::unexpected(KeyProviderV1Error::device_error(std::move(read_back.error())));
  }
  auto spki = public_key_of(read_back->public_area.value);
  if (!spki) {
    co_await flush_quietly(h, parent);
    co_return std::unexpected(std::move(spki.error()));
  }
  guard->unlock();
  co_return ProvisionedKey{std::move(*primary), std::move(*created), std::move(public_key->key), std::move(spki->spki)};
}

Task<KeyProviderV1Result<NamedKey>> name_signing_key(TpmServiceRecord tpm, qnl_tpm::KeyHandle primary,
                                                     const qnl_tpm::TpmObjectBlob& blob) {
  const qnl_tpm::TpmContextHandle& h = tpm->tpm;
  auto guard = co_await lock_tpm(*tpm);
  if (!guard) co_return std::unexpected(std::move(guard.error()));
  auto loaded = co_await qnl_tpm::load_object(h, blob, primary);
  if (!loaded) co_return std::unexpected(KeyProviderV1Error::internal(std::move(loaded.error())));
  auto named = co_await qnl_tpm::read_public_name(h, *loaded);
  co_await flush_quietly(h, *loaded);
  guard->unlock();
  if (!named) co_return std::unexpected(KeyProviderV1Error::internal(std::move(named.error())));
  foundation::Bytes name = detail::tpm_name_bytes(named->name);
  auto blobs = qnl_tpm::marshal_tpm_key_blobs(blob);
  if (!blobs) co_return std::unexpected(KeyProviderV1Error::internal(std::move(blobs.error())));
  foundation::SecretBytes private_blob = foundation::SecretBytes::take(std::move(blobs->first));
  auto id = tpm_key_id(name, blobs->second, private_blob.view());
  if (!id) co_return std::unexpected(KeyProviderV1Error::internal(std::move(id.error())));
  auto uri = tpm_key_uri(*id, std::nullopt);
  if (!uri) co_return std::unexpected(std::move(uri.error()));
  co_return NamedKey{std::move(name), std::move(private_blob), std::move(blobs->second), std::move(*id), uri->text()};
}

}  // namespace qnl_tpm_prov::v1
