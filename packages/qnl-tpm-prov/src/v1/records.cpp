// The operations on stored records alone, without the TPM: lookup, listing, soft deletion and the
// certificate text beside a key. A deletion and a certificate change read, check and write inside
// one store transaction, so that a deleted key never gets a certificate text back.

#include "common.hpp"
#include "listed_records.hpp"
#include "foundation/key_certificate.hpp"
#include "qnl_storage/kv_error.hpp"
#include "qnl_storage/kv_store.hpp"
#include "qnl_tpm_prov/key_provider.hpp"
#include "qnl_tpm_prov/key_uri.hpp"

namespace qnl_tpm_prov {

namespace {

using foundation::KeyInfo;
using foundation::Task;
using v1::KeyProviderV1Error;
using v1::KeyProviderV1Result;

qnl_wire::Bytes bytes_of(const std::string& text) { return qnl_wire::Bytes(text.begin(), text.end()); }

// The record under `storage_key` read inside a transaction.
Task<KeyProviderV1Result<TpmKeyRecord>> read_in(qnl_storage::KvTransaction& txn, std::string storage_key,
                                               std::string key_ref) {
  auto stored = co_await txn.get(storage_key);
  qnl_error::Result<foundation::Bytes> value =
      stored ? qnl_error::Result<foundation::Bytes>(std::move(stored->value)) : std::unexpected(std::move(stored.error()));
  co_return v1::record_of(std::move(value), key_ref);
}

}  // namespace

Task<KeyProviderV1Result<KeyInfo>> TpmKeyProvider::delete_key(std::string_view key_id,
                                                              std::optional<foundation::ProviderData> provider_data) const {
  if (provider_data) co_return std::unexpected(KeyProviderV1Error::unsupported_provider_data(provider_data));
  const std::string key_ref(key_id);
  auto id = parse_tpm_key_uri(key_ref);
  if (!id) co_return std::unexpected(std::move(id.error()));
  const std::string storage_key = tpm_key_record_key(*id);
  auto txn = co_await store_->begin();
  if (!txn) co_return std::unexpected(KeyProviderV1Error::internal(std::move(txn.error())));
  auto record = co_await read_in(**txn, storage_key, key_ref);
  if (!record) co_return std::unexpected(std::move(record.error()));
  if (record->state == TpmKeyState::Active) {
    mark_deleted(*record);
    std::string text;
    text.reserve(128);
    text += tpm_key_record_to_json(*record);
    qnl_storage::VersionedValue value{std::nullopt, bytes_of(text)};
    auto put = co_await (*txn)->put(storage_key, std::move(value));
    if (!put) co_return std::unexpected(KeyProviderV1Error::internal(std::move(put.error())));
    // The tombstone and the certificate's removal go with the record; their own failures are
    // dropped.
    qnl_storage::VersionedValue tombstone{std::nullopt, bytes_of(tpm_key_tombstone_json(qnl_wire::utc_now()))};
    const std::string tomb_key = tpm_key_tombstone_key(*id);
    (void)co_await (*txn)->put(tomb_key, std::move(tombstone));
    const std::string certs_key = tpm_key_certs_key(*id);
    (void)co_await (*txn)->remove(certs_key);
    auto committed = co_await (*txn)->commit();
    if (!committed) co_return std::unexpected(KeyProviderV1Error::internal(std::move(committed.error())));
  } else {
    (void)co_await (*txn)->rollback();  // already deleted: nothing is written again
  }
  auto public_key = v1::public_blob_key(*record);
  if (!public_key) co_return std::unexpected(std::move(public_key.error()));
  co_return v1::key_info_of(*record, key_ref, std::move(*public_key), std::nullopt);
}

Task<KeyProviderV1Result<KeyInfo>> TpmKeyProvider::get_key(std::string_view key_id) const {
  const std::string key_ref(key_id);
  auto stored = co_await v1::read_stored_key(*store_, key_ref);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  const TpmKeyRecord& record = stored->record;
  if (record.state != TpmKeyState::Active) co_return std::unexpected(KeyProviderV1Error::key_not_found(key_ref));
  if (!record.attestation_data_b64) co_return std::unexpected(KeyProviderV1Error::internal("Missing attestation evidence for key"));
  auto public_key = v1::record_public_key(record);
  if (!public_key) co_return std::unexpected(std::move(public_key.error()));
  const std::string certs_key = tpm_key_certs_key(stored->id);
  auto text = co_await store_->get_string(certs_key);
  std::optional<foundation::KeyCertificate> certificate;
  if (text) {
    certificate = foundation::KeyCertificate{std::move(*text), foundation::CertificateFormat::Pem};
  } else if (!qnl_storage::is_not_found(text.error())) {
    co_return std::unexpected(KeyProviderV1Error::internal(std::move(text.error())));
  }
  co_return v1::key_info_of(record, key_ref, std::move(*public_key), std::move(certificate));
}

Task<KeyProviderV1Result<std::vector<KeyInfo>>> TpmKeyProvider::list_keys() const {
  qnl_storage::ListOptions options;
  options.prefix = std::string(kTpmKeyRecordPrefix);
  auto entries = co_await store_->list_all(options);
  if (!entries) co_return std::unexpected(KeyProviderV1Error::internal(std::move(entries.error())));
  std::vector<KeyInfo> keys;
  for (const auto& listed : detail::active_records(*entries)) {
    auto uri = tpm_key_uri(listed.id, std::nullopt);
    if (!uri) co_return std::unexpected(std::move(uri.error()));
    // One damaged public area fails the whole listing.
    auto public_key = v1::record_public_key(listed.record);
    if (!public_key) co_return std::unexpected(std::move(public_key.error()));
    const std::string certs_key = tpm_key_certs_key(listed.id);
    auto text = co_await store_->get_string(certs_key);
    std::optional<foundation::KeyCertificate> certificate;
    if (text) certificate = foundation::KeyCertificate{std::move(*text), foundation::CertificateFormat::Pem};
    keys.push_back(v1::key_info_of(listed.record, uri->text(), std::move(*public_key), std::move(certificate)));
  }
  co_return keys;
}

Task<KeyProviderV1Result<void>> TpmKeyProvider::put_certificates(std::string_view key_id, std::optional<qnl_wire::JsonValue>,
                                                                 std::optional<foundation::ProviderData> provider_data,
                                                                 std::optional<foundation::KeyCertificate> certificate) const {
  provider_data.reset();  // never read; wiped now
  const std::string key_ref(key_id);
  auto id = parse_tpm_key_uri(key_ref);
  if (!id) co_return std::unexpected(std::move(id.error()));
  const std::string storage_key = tpm_key_record_key(*id);
  auto txn = co_await store_->begin();
  if (!txn) co_return std::unexpected(KeyProviderV1Error::internal(std::move(txn.error())));
  auto stored = co_await (*txn)->get(storage_key);
  if (!stored) co_return std::unexpected(KeyProviderV1Error::key_not_found(key_ref));  // any read failure
  auto record = parse_tpm_key_record(stored->value);
  if (!record) co_return std::unexpected(KeyProviderV1Error::internal(std::move(record.error())));
  if (record->state != TpmKeyState::Active) co_return std::unexpected(KeyProviderV1Error::key_not_found(key_ref));
  const std::string certs_key = tpm_key_certs_key(*id);
  qnl_error::Result<void> written;
  if (certificate) {
    auto text = foundation::key_certificate_pem(*certificate);
    if (!text) co_return std::unexpected(std::move(text.error()));
    qnl_storage::VersionedValue value{std::nullopt, bytes_of(*text)};
    written = co_await (*txn)->put(certs_key, std::move(value));
  } else {
    written = co_await (*txn)->remove(certs_key);  // nothing stored is success
  }
  if (!written) co_return std::unexpected(KeyProviderV1Error::internal(std::move(written.error())));
  auto committed = co_await (*txn)->commit();
  if (!committed) co_return std::unexpected(KeyProviderV1Error::internal(std::move(committed.error())));
  co_return KeyProviderV1Result<void>{};
}

}  // namespace qnl_tpm_prov
