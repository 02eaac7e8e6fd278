#include "common.hpp"

#include <tss2/tss2_mu.h>

#include "qnl_storage/kv_error.hpp"
#include "qnl_storage/kv_store.hpp"
#include "qnl_tpm/error.hpp"
#include "qnl_tpm/key_blobs.hpp"
#include "qnl_tpm_prov/key_uri.hpp"

namespace qnl_tpm_prov::v1 {

Task<KeyProviderV1Result<qnl_runtime::AsyncMutex::Guard>> lock_tpm(TpmService& service) {
  auto guard = co_await service.mutex.lock();
  if (!guard) co_return std::unexpected(KeyProviderV1Error::internal("TPM wait cancelled"));
  co_return std::move(*guard);
}

KeyProviderV1Result<PublicKeyOf> public_key_of(const TPMT_PUBLIC& public_area) {
  auto key = v2::public_key_of(public_area);
  if (!key) {
    const auto* cause = key.error().cause();
    return std::unexpected(KeyProviderV1Error::internal(cause ? *cause : qnl_error::Error(key.error().text())));
  }
  return PublicKeyOf{std::move(key->spki), std::move(key->key)};
}

KeyProviderV1Result<foundation::PublicKey> record_public_key(const TpmKeyRecord& record) {
  auto priv = decode_record_b64(record.out_priv_b64);
  if (!priv) return std::unexpected(KeyProviderV1Error::internal(std::move(priv.error())));
  auto pub = decode_record_b64(record.out_pub_b64);
  if (!pub) return std::unexpected(KeyProviderV1Error::internal(std::move(pub.error())));
  auto blob = qnl_tpm::parse_tpm_key_blobs(priv->view(), pub->view());
  if (!blob) return std::unexpected(KeyProviderV1Error::internal(std::move(blob.error())));
  auto key = public_key_of(blob->out_public.value);
  if (!key) return std::unexpected(std::move(key.error()));
  return std::move(key->key);
}

KeyProviderV1Result<foundation::PublicKey> public_blob_key(const TpmKeyRecord& record) {
  auto pub = decode_record_b64(record.out_pub_b64);
  if (!pub) return std::unexpected(KeyProviderV1Error::internal(std::move(pub.error())));
  qnl_tpm::TpmPublic area;
  std::size_t offset = 0;
  if (auto rc = Tss2_MU_TPMT_PUBLIC_Unmarshal(pub->data(), pub->size(), &offset, &area.value); rc != TSS2_RC_SUCCESS) {
    return std::unexpected(KeyProviderV1Error::internal(qnl_tpm::tss_error(rc)));
  }
  auto key = public_key_of(area.value);
  if (!key) return std::unexpected(std::move(key.error()));
  return std::move(key->key);
}

KeyProviderV1Result<TpmKeyRecord> record_of(qnl_error::Result<foundation::Bytes> stored, const std::string& key_ref) {
  if (!stored) {
    if (qnl_storage::is_not_found(stored.error())) return std::unexpected(KeyProviderV1Error::key_not_found(key_ref));
    return std::unexpected(KeyProviderV1Error::internal(std::move(stored.error())));
  }
  auto record = parse_tpm_key_record(*stored);
  if (!record) return std::unexpected(KeyProviderV1Error::internal(std::move(record.error())));
  return std::move(*record);
}

Task<KeyProviderV1Result<StoredKey>> read_stored_key(qnl_storage::KeyValueStore& store, std::string key_ref) {
  auto id = parse_tpm_key_uri(key_ref);
  if (!id) co_return std::unexpected(std::move(id.error()));
  const std::string storage_key = tpm_key_record_key(*id);
  auto stored = co_await store.get_bytes(storage_key);
  auto record = record_of(std::move(stored), key_ref);
  if (!record) co_return std::unexpected(std::move(record.error()));
  co_return StoredKey{std::move(*id), std::move(*record)};
}

foundation::KeyInfo key_info_of(const TpmKeyRecord& record, std::string key_id, foundation::PublicKey public_key,
                                std::optional<foundation::KeyCertificate> certificate) {
  foundation::KeyInfo info;
  info.public_key = std::move(public_key);
  info.key_id = std::move(key_id);
  info.certificate = std::move(certificate);
  info.usage_policy = record.key_usage_policy;
  info.exportability = foundation::Exportability::NotExportable;
  info.location = foundation::KeyLocation::Platform;
  return info;
}

KeyProviderV1Result<std::optional<foundation::SecretBytes>> pin_for_policy(const foundation::KeyUsagePolicy& policy,
                                                                          const foundation::UsageSecrets& secrets) {
  using K = foundation::KeyUsagePolicy::Kind;
  if (policy.kind == K::None) {
    if (secrets.has_secrets()) return std::unexpected(KeyProviderV1Error::unsupported_key_usage_secret());
    return std::optional<foundation::SecretBytes>();
  }
  if (policy.kind == K::Pin && policy.pin == foundation::FactorSource::External) {
    auto pin = foundation::pin_from_usage_secrets(secrets);
    if (!pin) return std::unexpected(KeyProviderV1Error::unsupported_key_usage_secret());
    return pin;
  }
  return std::unexpected(KeyProviderV1Error::unsupported_key_usage(policy));
}

}  // namespace qnl_tpm_prov::v1
