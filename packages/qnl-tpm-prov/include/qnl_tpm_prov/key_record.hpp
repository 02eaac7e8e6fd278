#pragma once
// TPM keys at rest: the record both TPM provider generations keep per key in the key-value store
// (its JSON form is fixed to the byte, so a record written by either reads in the other), its
// builder, its store keys, soft deletion and the tombstone beside a deleted record.
//
//   auto record = qnl_tpm_prov::TpmKeyRecordBuilder()
//                     .key_type(KeyType::EccP256).signing_algorithm(SigningAlgorithm::EcdsaWithSha256)
//                     .key_usage_policy(KeyUsagePolicy::none()).id_hex(id)
//                     .out_priv_b64(priv).out_pub_b64(pub).build();     // version 1, format 4, now
//   co_await qnl_tpm_prov::write_tpm_key_record(*store, id, *record);  // under "kp.tpm.keys." + id
//
// Reading takes the members in any order, skips unknown ones, refuses a member given twice, reads
// null as absent and needs the ten members every writer writes.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/crypto_vocabulary.hpp"
#include "foundation/key_provider_error.hpp"
#include "foundation/key_record_state.hpp"
#include "foundation/secret_bytes.hpp"
#include "qnl_error/error.hpp"
#include "foundation/crypto_providers.hpp"
#include "qnl_wire/codecs.hpp"
#include "qnl_wire/value.hpp"

namespace qnl_storage {
class KeyValueStore;
}

namespace qnl_tpm_prov {

// The state of the record; the software provider keeps the same one.
using TpmKeyState = foundation::KeyRecordState;

// One TPM key. Field order is the stored JSON order; byte members hold unpadded base64url text.
struct TpmKeyRecord {
  std::uint8_t version = 1;          // revisions: +1 per deletion and label change, at most 255
  std::uint16_t record_version = 4;  // the record format
  qnl_wire::UtcTimestamp created_at;
  TpmKeyState state = TpmKeyState::Active;
  foundation::KeyType key_type = foundation::KeyType::EccP256;
  foundation::SigningAlgorithm signing_algorithm = foundation::SigningAlgorithm::EcdsaWithSha256;
  foundation::KeyUsagePolicy key_usage_policy;
  std::string id_hex;
  std::string out_priv_b64;  // the TPM2B_PRIVATE; empty once deleted
  std::string out_pub_b64;   // the TPMT_PUBLIC (older records: other layouts)
  std::optional<std::string> persistent_handle;  // the well-known id of the key's persistent parent
  std::optional<std::string> attestation_data_b64;
  std::optional<qnl_wire::JsonValue> attestation_parsed;
  std::optional<qnl_wire::JsonValue> metadata;  // the key's attributes ("label", ...)
  std::optional<std::string> sealed_aes_pub_b64;
  std::optional<std::string> sealed_aes_priv_b64;
  std::optional<std::string> root_pub_b64;
  std::optional<std::string> root_priv_b64;
};

// Compact JSON, members in order, absent optional members left out.
std::string tpm_key_record_to_json(const TpmKeyRecord& record);
// The JSON reader's failure text on a malformed record ("missing field `state` at line 1 column 9").
qnl_error::Result<TpmKeyRecord> parse_tpm_key_record(std::span<const std::uint8_t> bytes);
qnl_error::Result<TpmKeyRecord> parse_tpm_key_record(std::string_view text);

// "`key_type` must be initialized".
struct TpmKeyRecordBuilderError {
  enum class Kind : std::uint8_t { UninitializedField, ValidationError };
  Kind kind = Kind::UninitializedField;
  std::string text;  // the field name, or the validation text
};
std::string to_string(const TpmKeyRecordBuilderError& e);

// Builds a new record: `version` 1, `record_version` 4, `created_at` the time of `build`, state
// active and every optional member absent unless set. Required, checked in this order: key_type,
// signing_algorithm, key_usage_policy, id_hex, out_priv_b64, out_pub_b64.
class TpmKeyRecordBuilder {
 public:
  TpmKeyRecordBuilder& version(std::uint8_t v) { return set(version_, v); }
  TpmKeyRecordBuilder& record_version(std::uint16_t v) { return set(record_version_, v); }
  TpmKeyRecordBuilder& created_at(qnl_wire::UtcTimestamp v) { return set(created_at_, v); }
  TpmKeyRecordBuilder& state(TpmKeyState v) { return set(state_, v); }
  TpmKeyRecordBuilder& key_type(foundation::KeyType v) { return set(key_type_, v); }
  TpmKeyRecordBuilder& signing_algorithm(foundation::SigningAlgorithm v) { return set(signing_algorithm_, v); }
  TpmKeyRecordBuilder& key_usage_policy(foundation::KeyUsagePolicy v) { return set(key_usage_policy_, v); }
  TpmKeyRecordBuilder& id_hex(std::string v) { return set(id_hex_, std::move(v)); }
  TpmKeyRecordBuilder& out_priv_b64(std::string v) { return set(out_priv_b64_, std::move(v)); }
  TpmKeyRecordBuilder& out_pub_b64(std::string v) { return set(out_pub_b64_, std::move(v)); }
  TpmKeyRecordBuilder& persistent_handle(std::optional<std::string> v) { return set(record_.persistent_handle, std::move(v)); }
  TpmKeyRecordBuilder& attestation_data_b64(std::optional<std::string> v) { return set(record_.attestation_data_b64, std::move(v)); }
  TpmKeyRecordBuilder& attestation_parsed(std::optional<qnl_wire::JsonValue> v) { return set(record_.attestation_parsed, std::move(v)); }
  TpmKeyRecordBuilder& metadata(std::optional<qnl_wire::JsonValue> v) { return set(record_.metadata, std::move(v)); }
  TpmKeyRecordBuilder& sealed_aes_pub_b64(std::optional<std::string> v) { return set(record_.sealed_aes_pub_b64, std::move(v)); }
  TpmKeyRecordBuilder& sealed_aes_priv_b64(std::optional<std::string> v) { return set(record_.sealed_aes_priv_b64, std::move(v)); }
  TpmKeyRecordBuilder& root_pub_b64(std::optional<std::string> v) { return set(record_.root_pub_b64, std::move(v)); }
  TpmKeyRecordBuilder& root_priv_b64(std::optional<std::string> v) { return set(record_.root_priv_b64, std::move(v)); }

  std::expected<TpmKeyRecord, TpmKeyRecordBuilderError> build();

 private:
  template <class F, class V>
  TpmKeyRecordBuilder& set(F& field, V&& v) {
    field = std::forward<V>(v);
    return *this;
  }
  TpmKeyRecord record_;
  std::optional<std::uint8_t> version_;
  std::optional<std::uint16_t> record_version_;
  std::optional<qnl_wire::UtcTimestamp> created_at_;
  std::optional<TpmKeyState> state_;
  std::optional<foundation::KeyType> key_type_;
  std::optional<foundation::SigningAlgorithm> signing_algorithm_;
  std::optional<foundation::KeyUsagePolicy> key_usage_policy_;
  std::optional<std::string> id_hex_;
  std::optional<std::string> out_priv_b64_;
  std::optional<std::string> out_pub_b64_;
};

// Store keys of a key: the id is appended as it is.
inline constexpr std::string_view kTpmKeyRecordPrefix = "kp.tpm.keys.";
inline constexpr std::string_view kTpmKeyTombstonePrefix = "kp.tpm.tomb.";
inline constexpr std::string_view kTpmKeyCertsPrefix = "kp.tpm.certs.";
std::string tpm_key_record_key(std::string_view id);
std::string tpm_key_tombstone_key(std::string_view id);
std::string tpm_key_certs_key(std::string_view id);

// Soft deletion of an active record: state deleted, private blob emptied, evidence dropped,
// version one more (255 stays 255). A deleted record is left as it is.
void mark_deleted(TpmKeyRecord& record);
// {"deleted_at":"<time in the form of created_at>"}.
std::string tpm_key_tombstone_json(qnl_wire::UtcTimestamp deleted_at);

// Writes the record under "kp.tpm.keys." + id; a store failure is Internal.
foundation::Task<foundation::KeyProviderResult<void>> write_tpm_key_record(qnl_storage::KeyValueStore& store,
                                                                           std::string id, TpmKeyRecord record);

// A byte member of the record decoded (unpadded base64url; "=" is refused), into a wiped buffer.
qnl_error::Result<foundation::SecretBytes> decode_record_b64(std::string_view text);

// The key id: SHA-256 of name ‖ public blob ‖ private blob, in lower-case hexadecimal.
qnl_error::Result<std::string> tpm_key_id(std::span<const std::uint8_t> name, std::span<const std::uint8_t> public_blob,
                                          std::span<const std::uint8_t> private_blob);

}  // namespace qnl_tpm_prov
