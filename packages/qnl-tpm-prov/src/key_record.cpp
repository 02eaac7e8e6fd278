#include "qnl_tpm_prov/key_record.hpp"

#include <openssl/evp.h>

#include "foundation/crypto_vocabulary_wire.hpp"
#include "foundation/key_record_state_wire.hpp"
#include "qnl_storage/kv_store.hpp"
#include "qnl_wire/record.hpp"

namespace qnl_tpm_prov {
namespace {
struct TpmKeyTombstone {
  qnl_wire::UtcTimestamp deleted_at;
};
}  // namespace
}  // namespace qnl_tpm_prov

template <>
inline constexpr auto qnl_wire::schema<qnl_tpm_prov::TpmKeyRecord> = qnl_wire::record<qnl_tpm_prov::TpmKeyRecord>(
    "TpmKeyRecord", qnl_wire::field<&qnl_tpm_prov::TpmKeyRecord::version>("version"),
    qnl_wire::field<&qnl_tpm_prov::TpmKeyRecord::record_version>("record_version"),
    qnl_wire::field<&qnl_tpm_prov::TpmKeyRecord::created_at>("created_at"),
    qnl_wire::field<&qnl_tpm_prov::TpmKeyRecord::state>("state"),
    qnl_wire::field<&qnl_tpm_prov::TpmKeyRecord::key_type>("key_type"),
    qnl_wire::field<&qnl_tpm_prov::TpmKeyRecord::signing_algorithm>("signing_algorithm"),
    qnl_wire::field<&qnl_tpm_prov::TpmKeyRecord::key_usage_policy>("key_usage_policy"),
    qnl_wire::field<&qnl_tpm_prov::TpmKeyRecord::id_hex>("id_hex"),
    qnl_wire::field<&qnl_tpm_prov::TpmKeyRecord::out_priv_b64>("out_priv_b64"),
    qnl_wire::field<&qnl_tpm_prov::TpmKeyRecord::out_pub_b64>("out_pub_b64"),
    qnl_wire::field<&qnl_tpm_prov::TpmKeyRecord::persistent_handle>("persistent_handle").omit_if_absent(),
    qnl_wire::field<&qnl_tpm_prov::TpmKeyRecord::attestation_data_b64>("attestation_data_b64").omit_if_absent(),
    qnl_wire::field<&qnl_tpm_prov::TpmKeyRecord::attestation_parsed>("attestation_parsed").omit_if_absent(),
    qnl_wire::field<&qnl_tpm_prov::TpmKeyRecord::metadata>("metadata").omit_if_absent(),
    qnl_wire::field<&qnl_tpm_prov::TpmKeyRecord::sealed_aes_pub_b64>("sealed_aes_pub_b64").omit_if_absent(),
    qnl_wire::field<&qnl_tpm_prov::TpmKeyRecord::sealed_aes_priv_b64>("sealed_aes_priv_b64").omit_if_absent(),
    qnl_wire::field<&qnl_tpm_prov::TpmKeyRecord::root_pub_b64>("root_pub_b64").omit_if_absent(),
    qnl_wire::field<&qnl_tpm_prov::TpmKeyRecord::root_priv_b64>("root_priv_b64").omit_if_absent());

template <>
inline constexpr auto qnl_wire::schema<qnl_tpm_prov::TpmKeyTombstone> = qnl_wire::record<qnl_tpm_prov::TpmKeyTombstone>(
    "TpmKeyTombstone", qnl_wire::field<&qnl_tpm_prov::TpmKeyTombstone::deleted_at>("deleted_at"));

namespace qnl_tpm_prov {

std::string tpm_key_record_to_json(const TpmKeyRecord& record) { return qnl_wire::to_json(record); }

qnl_error::Result<TpmKeyRecord> parse_tpm_key_record(std::string_view text) {
  auto r = qnl_wire::from_json<TpmKeyRecord>(text);
  if (!r) return qnl_error::fail(qnl_wire::to_string(r.error()));
  // The two JSON-valued members read a stored null as a null value; the record has them absent.
  if (r->attestation_parsed && r->attestation_parsed->is_null()) r->attestation_parsed.reset();
  if (r->metadata && r->metadata->is_null()) r->metadata.reset();
  return std::move(*r);
}

qnl_error::Result<TpmKeyRecord> parse_tpm_key_record(std::span<const std::uint8_t> bytes) {
  return parse_tpm_key_record(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string to_string(const TpmKeyRecordBuilderError& e) {
  if (e.kind == TpmKeyRecordBuilderError::Kind::ValidationError) return e.text;
  return "`" + e.text + "` must be initialized";
}

std::expected<TpmKeyRecord, TpmKeyRecordBuilderError> TpmKeyRecordBuilder::build() {
  auto missing = [](std::string name) {
    return std::unexpected(TpmKeyRecordBuilderError{TpmKeyRecordBuilderError::Kind::UninitializedField, std::move(name)});
  };
  if (!key_type_) return missing("key_type");
  if (!signing_algorithm_) return missing("signing_algorithm");
  if (!key_usage_policy_) return missing("key_usage_policy");
  if (!id_hex_) return missing("id_hex");
  if (!out_priv_b64_) return missing("out_priv_b64");
  if (!out_pub_b64_) return missing("out_pub_b64");
  TpmKeyRecord r = std::move(record_);
  r.version = version_.value_or(1);
  r.record_version = record_version_.value_or(4);
  r.created_at = created_at_ ? *created_at_ : qnl_wire::utc_now();
  r.state = state_.value_or(TpmKeyState::Active);
  r.key_type = *key_type_;
  r.signing_algorithm = *signing_algorithm_;
  r.key_usage_policy = *key_usage_policy_;
  r.id_hex = std::move(*id_hex_);
  r.out_priv_b64 = std::move(*out_priv_b64_);
  r.out_pub_b64 = std::move(*out_pub_b64_);
  return r;
}

std::string tpm_key_record_key(std::string_view id) { return std::string(kTpmKeyRecordPrefix) += id; }
std::string tpm_key_tombstone_key(std::string_view id) { return std::string(kTpmKeyTombstonePrefix) += id; }
std::string tpm_key_certs_key(std::string_view id) { return std::string(kTpmKeyCertsPrefix) += id; }

void mark_deleted(TpmKeyRecord& record) {
  if (record.state == TpmKeyState::Deleted) return;
  record.state = TpmKeyState::Deleted;
  record.out_priv_b64.clear();
  record.attestation_data_b64.reset();
  if (record.version != 255) ++record.version;
}

std::string tpm_key_tombstone_json(qnl_wire::UtcTimestamp deleted_at) {
  return qnl_wire::to_json(TpmKeyTombstone{deleted_at});
}

foundation::Task<foundation::KeyProviderResult<void>> write_tpm_key_record(qnl_storage::KeyValueStore& store,
                                                                           std::string id, TpmKeyRecord record) {
  std::string text;
  text.reserve(128);
  text += tpm_key_record_to_json(record);
  const std::string key = tpm_key_record_key(id);
  qnl_wire::Bytes bytes(text.begin(), text.end());
  auto put = co_await store.put_bytes(key, std::move(bytes));
  if (!put) co_return std::unexpected(foundation::KeyProviderError::internal(std::move(put.error())));
  co_return foundation::KeyProviderResult<void>{};
}

qnl_error::Result<foundation::SecretBytes> decode_record_b64(std::string_view text) {
  auto bytes = qnl_wire::base64url_decode(text);
  if (!bytes) return qnl_error::fail(std::move(bytes.error()));
  return foundation::SecretBytes::take(std::move(*bytes));
}

qnl_error::Result<std::string> tpm_key_id(std::span<const std::uint8_t> name, std::span<const std::uint8_t> public_blob,
                                          std::span<const std::uint8_t> private_blob) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), name.data(), name.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), public_blob.data(), public_blob.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), private_blob.data(), private_blob.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) {
    return qnl_error::fail("SHA-256 of the key id failed");
  }
  return qnl_wire::hex_encode(std::span<const std::uint8_t>(digest, len));
}

}  // namespace qnl_tpm_prov
