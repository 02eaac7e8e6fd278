#include "common.hpp"

#include "qnl_storage/kv_error.hpp"
#include "qnl_storage/kv_store.hpp"
#include "qnl_tpm/key_blobs.hpp"
#include "qnl_tpm/spki.hpp"
#include "qnl_tpm_prov/key_uri.hpp"

namespace qnl_tpm_prov::v2 {

Task<KeyProviderResult<qnl_runtime::AsyncMutex::Guard>> lock_tpm(TpmService& service) {
  auto guard = co_await service.mutex.lock();
  if (!guard) co_return std::unexpected(KeyProviderError::resource_busy("TPM wait cancelled"));
  co_return std::move(*guard);
}

Task<void> flush_quietly(const qnl_tpm::TpmContextHandle& tpm, qnl_tpm::KeyHandle handle) {
  (void)co_await qnl_tpm::flush_object(tpm, handle);
}

KeyProviderResult<PublicKeyOf> public_key_of(const TPMT_PUBLIC& public_area) {
  auto spki = qnl_tpm::tpm_public_to_spki(public_area);
  if (!spki) return std::unexpected(KeyProviderError::internal(std::move(spki.error())));
  auto key = foundation::public_key_from_spki_der(spki->der);
  if (!key) return std::unexpected(KeyProviderError::internal(foundation::to_string(key.error())));
  return PublicKeyOf{std::move(spki->der), std::move(*key)};
}

KeyProviderResult<std::string> key_id_of(std::string_view key_ref) {
  auto id = parse_tpm_key_uri(key_ref);
  if (!id) return std::unexpected(KeyProviderError::invalid_argument("invalid key id: " + foundation::to_string(id.error())));
  return std::move(*id);
}

Task<KeyProviderResult<StoredKey>> read_stored_key(qnl_storage::KeyValueStore& store, std::string key_ref) {
  auto id = key_id_of(key_ref);
  if (!id) co_return std::unexpected(std::move(id.error()));
  const std::string storage_key = tpm_key_record_key(*id);
  auto stored = co_await store.get_bytes(storage_key);
  if (!stored) {
    if (qnl_storage::is_not_found(stored.error())) co_return std::unexpected(KeyProviderError::key_not_found(key_ref));
    co_return std::unexpected(KeyProviderError::internal(std::move(stored.error())));
  }
  auto record = parse_tpm_key_record(*stored);
  if (!record) co_return std::unexpected(KeyProviderError::internal(std::move(record.error())));
  co_return StoredKey{std::move(*id), std::move(*record), stored->size()};
}

Task<KeyProviderResult<StoredKey>> read_active_key(qnl_storage::KeyValueStore& store, std::string key_ref) {
  auto key = co_await read_stored_key(store, key_ref);
  if (key && key->record.state != TpmKeyState::Active) co_return std::unexpected(KeyProviderError::key_not_found(key_ref));
  co_return key;
}

KeyProviderResult<foundation::PublicKey> record_public_key(const TpmKeyRecord& record) {
  auto pub = decode_record_b64(record.out_pub_b64);
  if (!pub) return std::unexpected(KeyProviderError::internal(std::move(pub.error())));
  auto priv = decode_record_b64(record.out_priv_b64);
  if (!priv) return std::unexpected(KeyProviderError::internal(std::move(priv.error())));
  auto blob = qnl_tpm::parse_tpm_key_blobs(priv->view(), pub->view());
  if (!blob) return std::unexpected(KeyProviderError::internal(std::move(blob.error())));
  auto key = public_key_of(blob->out_public.value);
  if (!key) return std::unexpected(std::move(key.error()));
  return std::move(key->key);
}

foundation::KeyInfo key_info_of(const TpmKeyRecord& record, std::string key_id, foundation::PublicKey public_key) {
  foundation::KeyInfo info;
  info.public_key = std::move(public_key);
  info.key_id = std::move(key_id);
  info.label = foundation::attribute_label(record.metadata);
  info.usage_policy = record.key_usage_policy;
  info.exportability = foundation::Exportability::NotExportable;
  info.location = foundation::KeyLocation::Platform;
  return info;
}

}  // namespace qnl_tpm_prov::v2
