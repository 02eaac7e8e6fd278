// An AES key sealed by the TPM beside a stored key: sealing it under the key's primary, unsealing
// it, and telling whether a key has one. The record is changed inside one store transaction, read
// again there, so that a deletion or another sealed key that came meanwhile is not overwritten.

#include <openssl/sha.h>

#include "common.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_storage/kv_error.hpp"
#include "qnl_storage/kv_store.hpp"
#include "qnl_tpm/key_blobs.hpp"
#include "qnl_tpm/key_client.hpp"
#include "qnl_tpm/primary.hpp"
#include "qnl_tpm_prov/key_provider_v2.hpp"
#include "qnl_tpm_prov/key_record.hpp"

namespace qnl_tpm_prov {

namespace {

namespace log = proxy_utils::log;
using foundation::SecretBytes;
using foundation::SymmetricKeyType;
using foundation::Task;
using v2::KeyProviderError;
using v2::KeyProviderResult;
using v2::kTarget;

bool has_sealed(const TpmKeyRecord& r) { return r.sealed_aes_pub_b64 && r.sealed_aes_priv_b64; }

std::string sha256_hex(std::span<const std::uint8_t> data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(data.data(), data.size(), digest);
  return qnl_wire::hex_encode(std::span<const std::uint8_t>(digest, sizeof digest));
}

KeyProviderResult<qnl_tpm::TpmPrimaryRequest> primary_request(std::string_view key_ref) {
  auto request = tpm_key_uri_primary_request(key_ref);
  if (!request) {
    return std::unexpected(
        KeyProviderError::internal("Failed to build primary request: " + foundation::to_string(request.error())));
  }
  return *request;
}

// Seals `material` under the key's primary (obtained, used and flushed under the mutex).
Task<KeyProviderResult<qnl_tpm::TpmObjectBlob>> seal(const qnl_tpm::TpmContextHandle& h, qnl_tpm::TpmPrimaryRequest request,
                                                    const SecretBytes& material) {
  auto primary = co_await qnl_tpm::get_primary(h, request);
  if (!primary) co_return std::unexpected(KeyProviderError::internal(std::move(primary.error())));
  auto sealed = co_await qnl_tpm::seal_data_object(h, material.view(), primary->handle, qnl_tpm::DigestAlgorithm::Sha256);
  co_await v2::flush_quietly(h, primary->handle);
  if (!sealed) co_return std::unexpected(KeyProviderError::internal("Seal failed: " + sealed.error().message()));
  co_return std::move(*sealed);
}

Task<KeyProviderResult<SecretBytes>> unseal(const qnl_tpm::TpmContextHandle& h, qnl_tpm::TpmPrimaryRequest request,
                                           const qnl_tpm::TpmObjectBlob& blob) {
  auto primary = co_await qnl_tpm::get_primary(h, request);
  if (!primary) co_return std::unexpected(KeyProviderError::internal(std::move(primary.error())));
  auto data = co_await qnl_tpm::unseal_data_object(h, blob, primary->handle);
  co_await v2::flush_quietly(h, primary->handle);
  if (!data) co_return std::unexpected(KeyProviderError::internal("Unseal failed: " + data.error().message()));
  co_return std::move(*data);
}

}  // namespace

Task<KeyProviderResult<void>> TpmKeyProvider2::put_symmetric_key(std::string_view key_id, SymmetricKeyType type,
                                                                 SecretBytes key) const {
  const std::string key_ref(key_id);
  const std::size_t expected = foundation::symmetric_key_size(type);
  if (key.size() != expected) {
    co_return std::unexpected(KeyProviderError::invalid_argument(
        "key material size " + std::to_string(key.size()) + " doesn't match " + std::string(foundation::debug_name(type)) +
        " size " + std::to_string(expected)));
  }
  auto stored = co_await v2::read_active_key(*store_, key_ref);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (has_sealed(stored->record)) {
    co_return std::unexpected(KeyProviderError::invalid_argument("Key already has a sealed AES key"));
  }
  auto request = primary_request(key_ref);
  if (!request) co_return std::unexpected(std::move(request.error()));

  const TpmServiceRecord tpm = tpm_;
  auto guard = co_await v2::lock_tpm(*tpm);
  if (!guard) co_return std::unexpected(std::move(guard.error()));
  auto sealed = co_await seal(tpm->tpm, *request, key);
  guard->unlock();
  key.release();
  if (!sealed) co_return std::unexpected(std::move(sealed.error()));
  auto blobs = qnl_tpm::marshal_tpm_key_blobs(*sealed);
  if (!blobs) {
    co_return std::unexpected(KeyProviderError::internal("Failed to marshall sealed blob: " + blobs.error().message()));
  }
  const SecretBytes private_blob = SecretBytes::take(std::move(blobs->first));

  // The record as it is now, inside the transaction that writes it.
  const std::string storage_key = tpm_key_record_key(stored->id);
  auto txn = co_await store_->begin();
  if (!txn) co_return std::unexpected(KeyProviderError::internal(std::move(txn.error())));
  auto current = co_await (*txn)->get(storage_key);
  if (!current) {
    if (qnl_storage::is_not_found(current.error())) co_return std::unexpected(KeyProviderError::key_not_found(key_ref));
    co_return std::unexpected(KeyProviderError::internal(std::move(current.error())));
  }
  auto record = parse_tpm_key_record(current->value);
  if (!record) co_return std::unexpected(KeyProviderError::internal(std::move(record.error())));
  if (record->state != TpmKeyState::Active) co_return std::unexpected(KeyProviderError::key_not_found(key_ref));
  if (has_sealed(*record)) co_return std::unexpected(KeyProviderError::invalid_argument("Key already has a sealed AES key"));
  record->sealed_aes_pub_b64 = qnl_wire::base64url_encode(blobs->second);
  record->sealed_aes_priv_b64 = qnl_wire::base64url_encode(private_blob.view());
  record->version = static_cast<std::uint8_t>(record->version + 1);  // wraps: 255 becomes 0
  const std::string text = tpm_key_record_to_json(*record);
  qnl_storage::VersionedValue value{std::nullopt, qnl_wire::Bytes(text.begin(), text.end())};
  auto put = co_await (*txn)->put(storage_key, std::move(value));
  if (!put) co_return std::unexpected(KeyProviderError::internal(std::move(put.error())));
  auto committed = co_await (*txn)->commit();
  if (!committed) co_return std::unexpected(KeyProviderError::internal(std::move(committed.error())));
  co_return KeyProviderResult<void>{};
}

Task<KeyProviderResult<std::optional<SecretBytes>>> TpmKeyProvider2::get_symmetric_key(std::string_view key_id,
                                                                                      SymmetricKeyType) const {
  const std::string key_ref(key_id);
  auto stored = co_await v2::read_active_key(*store_, key_ref);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  const TpmKeyRecord& record = stored->record;
  if (!has_sealed(record)) co_return std::optional<SecretBytes>();
  auto pub = decode_record_b64(*record.sealed_aes_pub_b64);
  if (!pub) co_return std::unexpected(KeyProviderError::internal(std::move(pub.error())));
  auto priv = decode_record_b64(*record.sealed_aes_priv_b64);
  if (!priv) co_return std::unexpected(KeyProviderError::internal(std::move(priv.error())));
  auto blob = qnl_tpm::parse_tpm_key_blobs(priv->view(), pub->view());
  if (!blob) co_return std::unexpected(KeyProviderError::internal(std::move(blob.error())));
  auto request = primary_request(key_ref);
  if (!request) co_return std::unexpected(std::move(request.error()));

  const TpmServiceRecord tpm = tpm_;
  auto guard = co_await v2::lock_tpm(*tpm);
  if (!guard) co_return std::unexpected(std::move(guard.error()));
  auto data = co_await unseal(tpm->tpm, *request, *blob);
  guard->unlock();
  if (!data) co_return std::unexpected(std::move(data.error()));
  TLOG_DEBUG(kTarget, "Unsealed AES key from TPM", log::field("key_id", key_ref), log::field("aes_key_len", data->size()),
             log::field("aes_key_sha256", sha256_hex(data->view())), log::field("aes_pub_blob_len", pub->size()),
             log::field("aes_priv_blob_len", priv->size()));
  co_return std::optional<SecretBytes>(std::move(*data));
}

Task<KeyProviderResult<bool>> TpmKeyProvider2::has_symmetric_key(std::string_view key_id, SymmetricKeyType) const {
  const std::string key_ref(key_id);
  auto stored = co_await v2::read_active_key(*store_, key_ref);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return has_sealed(stored->record);
}

}  // namespace qnl_tpm_prov
