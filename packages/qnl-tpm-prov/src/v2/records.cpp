// The operations on stored records alone, without the TPM: lookup, listing, labels and soft
// deletion. A label change and a deletion read, change and write their record inside one store
// transaction, so that neither can bring back a record the other changed (a deleted key stays
// deleted, its private blob gone).

#include <tss2/tss2_mu.h>

#include "common.hpp"
#include "listed_records.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_storage/kv_error.hpp"
#include "qnl_storage/kv_store.hpp"
#include "qnl_tpm/error.hpp"
#include "qnl_tpm_prov/key_provider_v2.hpp"
#include "qnl_tpm_prov/key_record.hpp"

namespace qnl_tpm_prov {

namespace {

namespace log = proxy_utils::log;
using foundation::KeyInfo;
using foundation::Task;
using v2::KeyProviderError;
using v2::KeyProviderResult;
using v2::kTarget;

qnl_wire::Bytes bytes_of(const std::string& text) { return qnl_wire::Bytes(text.begin(), text.end()); }

// The public key of a deleted record: only the marshalled TPMT_PUBLIC is read (the private blob is
// gone); the failure's text.
std::expected<foundation::PublicKey, std::string> deleted_record_public_key(const foundation::SecretBytes& pub) {
  qnl_tpm::TpmPublic area;
  std::size_t offset = 0;
  if (auto rc = Tss2_MU_TPMT_PUBLIC_Unmarshal(pub.data(), pub.size(), &offset, &area.value); rc != TSS2_RC_SUCCESS) {
    return std::unexpected(qnl_tpm::tss_error(rc).message());
  }
  auto key = v2::public_key_of(area.value);
  if (!key) return std::unexpected(key.error().text());
  return std::move(key->key);
}

// The record of a key inside a transaction: KeyNotFound, Internal, or the record.
Task<KeyProviderResult<TpmKeyRecord>> read_in(qnl_storage::KvTransaction& txn, std::string storage_key,
                                             std::string key_ref) {
  auto stored = co_await txn.get(storage_key);
  if (!stored) {
    if (qnl_storage::is_not_found(stored.error())) co_return std::unexpected(KeyProviderError::key_not_found(key_ref));
    co_return std::unexpected(KeyProviderError::internal(std::move(stored.error())));
  }
  auto record = parse_tpm_key_record(stored->value);
  if (!record) co_return std::unexpected(KeyProviderError::internal(std::move(record.error())));
  co_return std::move(*record);
}

}  // namespace

Task<KeyProviderResult<KeyInfo>> TpmKeyProvider2::get_key(std::string_view key_id) const {
  const std::string key_ref(key_id);
  auto stored = co_await v2::read_active_key(*store_, key_ref);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  auto public_key = v2::record_public_key(stored->record);
  if (!public_key) co_return std::unexpected(std::move(public_key.error()));
  co_return v2::key_info_of(stored->record, key_ref, std::move(*public_key));
}

Task<KeyProviderResult<std::vector<KeyInfo>>> TpmKeyProvider2::list_keys() const {
  qnl_storage::ListOptions options;
  options.prefix = std::string(kTpmKeyRecordPrefix);
  auto entries = co_await store_->list_all(options);
  if (!entries) co_return std::unexpected(KeyProviderError::internal(std::move(entries.error())));
  std::vector<KeyInfo> keys;
  for (const auto& [id, record] : detail::active_records(*entries)) {
    auto public_key = v2::record_public_key(record);
    if (!public_key) continue;
    std::optional<PersistentSlot> primary;
    if (record.persistent_handle) primary = parse_well_known_key_id(*record.persistent_handle);
    auto uri = tpm_key_uri(id, primary);
    if (!uri) continue;
    keys.push_back(v2::key_info_of(record, uri->text(), std::move(*public_key)));
  }
  co_return keys;
}

Task<KeyProviderResult<KeyInfo>> TpmKeyProvider2::set_label(std::string_view key_id, std::optional<std::string> label) const {
  const std::string key_ref(key_id);
  auto id = v2::key_id_of(key_ref);
  if (!id) co_return std::unexpected(std::move(id.error()));
  const std::string storage_key = tpm_key_record_key(*id);
  auto txn = co_await store_->begin();
  if (!txn) co_return std::unexpected(KeyProviderError::internal(std::move(txn.error())));
  auto record = co_await read_in(**txn, storage_key, key_ref);
  if (!record) co_return std::unexpected(std::move(record.error()));
  if (record->state != TpmKeyState::Active) co_return std::unexpected(KeyProviderError::key_not_found(key_ref));
  if (label) {
    record->metadata = foundation::attributes_with_label(record->metadata, label);
    if (record->version != 255) ++record->version;
    qnl_storage::VersionedValue value{std::nullopt, bytes_of(tpm_key_record_to_json(*record))};
    auto put = co_await (*txn)->put(storage_key, std::move(value));
    if (!put) co_return std::unexpected(KeyProviderError::internal(std::move(put.error())));
    auto committed = co_await (*txn)->commit();
    if (!committed) co_return std::unexpected(KeyProviderError::internal(std::move(committed.error())));
  } else {
    (void)co_await (*txn)->rollback();
  }
  co_return co_await get_key(key_ref);
}

Task<KeyProviderResult<KeyInfo>> TpmKeyProvider2::delete_key(std::string_view key_id) const {
  const std::string key_ref(key_id);
  TLOG_INFO(kTarget, "TpmKeyProvider2::delete called", log::field("key_id", key_ref));
  auto id = v2::key_id_of(key_ref);
  if (!id) co_return std::unexpected(std::move(id.error()));
  const std::string storage_key = tpm_key_record_key(*id);
  TLOG_DEBUG(kTarget, "TpmKeyProvider2::delete - fetching key record", log::field("key_id", key_ref),
             log::field("storage_key", storage_key));
  auto txn = co_await store_->begin();
  if (!txn) co_return std::unexpected(KeyProviderError::internal(std::move(txn.error())));
  auto stored = co_await (*txn)->get(storage_key);
  if (!stored) {
    if (qnl_storage::is_not_found(stored.error())) {
      TLOG_WARN(kTarget, "TpmKeyProvider2::delete - key not found", log::field("key_id", key_ref));
      co_return std::unexpected(KeyProviderError::key_not_found(key_ref));
    }
    TLOG_ERROR(kTarget, "TpmKeyProvider2::delete - storage error", log::field("key_id", key_ref),
               log::field("error", stored.error().message()));
    co_return std::unexpected(KeyProviderError::internal(std::move(stored.error())));
  }
  TLOG_DEBUG(kTarget, "TpmKeyProvider2::delete - got key record from storage", log::field("key_id", key_ref),
             log::field("raw_len", stored->value.size()));
  auto record = parse_tpm_key_record(stored->value);
  if (!record) co_return std::unexpected(KeyProviderError::internal(std::move(record.error())));
  const bool already_deleted = record->state == TpmKeyState::Deleted;
  TLOG_DEBUG(kTarget, "TpmKeyProvider2::delete - parsed record", log::field("key_id", key_ref),
             log::field("already_deleted", already_deleted),
             log::field("state", std::string(already_deleted ? "Deleted" : "Active")));
  if (!already_deleted) {
    TLOG_DEBUG(kTarget, "TpmKeyProvider2::delete - marking record as deleted (soft delete)", log::field("key_id", key_ref));
    mark_deleted(*record);
    std::string text;
    text.reserve(128);
    text += tpm_key_record_to_json(*record);
    TLOG_DEBUG(kTarget, "TpmKeyProvider2::delete - writing updated record to storage", log::field("key_id", key_ref));
    qnl_storage::VersionedValue value{std::nullopt, bytes_of(text)};
    auto put = co_await (*txn)->put(storage_key, std::move(value));
    if (!put) co_return std::unexpected(KeyProviderError::internal(std::move(put.error())));
    // The tombstone goes with the record; its own failure is dropped.
    qnl_storage::VersionedValue tombstone{std::nullopt, bytes_of(tpm_key_tombstone_json(qnl_wire::utc_now()))};
    const std::string tomb_key = tpm_key_tombstone_key(*id);
    (void)co_await (*txn)->put(tomb_key, std::move(tombstone));
    auto committed = co_await (*txn)->commit();
    if (!committed) co_return std::unexpected(KeyProviderError::internal(std::move(committed.error())));
    TLOG_INFO(kTarget, "TpmKeyProvider2::delete - record marked as deleted successfully", log::field("key_id", key_ref));
  } else {
    (void)co_await (*txn)->rollback();
    TLOG_INFO(kTarget, "TpmKeyProvider2::delete - record was already deleted, returning existing properties",
              log::field("key_id", key_ref));
  }
  TLOG_DEBUG(kTarget, "TpmKeyProvider2::delete - parsing public key from record", log::field("key_id", key_ref));
  auto pub = decode_record_b64(record->out_pub_b64);
  std::expected<foundation::PublicKey, std::string> public_key =
      pub ? deleted_record_public_key(*pub) : std::unexpected(pub.error().message());
  if (!public_key) {
    TLOG_WARN(kTarget,
              "TpmKeyProvider2::delete - soft delete succeeded but failed to parse public key (possibly legacy migrated "
              "key with incompatible blob format)",
              log::field("key_id", key_ref), log::field("error", public_key.error()),
              log::field("out_pub_len", pub ? pub->size() : 0));
    co_return std::unexpected(KeyProviderError::internal(
        "Soft delete succeeded but failed to parse public key from record: " + public_key.error() +
        ". Key may be a legacy migrated key with incompatible blob format."));
  }
  TLOG_INFO(kTarget, "TpmKeyProvider2::delete SUCCESS - returning properties", log::field("key_id", key_ref));
  co_return v2::key_info_of(*record, key_ref, std::move(*public_key));
}

}  // namespace qnl_tpm_prov
