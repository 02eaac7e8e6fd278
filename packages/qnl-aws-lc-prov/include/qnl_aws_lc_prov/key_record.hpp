#pragma once
// Software keys at rest: the key record kept in the key-value store, its tombstone, the key URI
// ("aws-lc://key?v=1&id=<64 hex>"), the storage keys of both provider generations, and the
// sealing of private keys so that only the same user on the same machine can open them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/crypto_vocabulary.hpp"
#include "foundation/key_id.hpp"
#include "foundation/key_provider_error.hpp"
#include "foundation/key_record_state.hpp"
#include "foundation/secret_bytes.hpp"
#include "qnl_error/error.hpp"
#include "qnl_wire/codecs.hpp"
#include "qnl_wire/value.hpp"

namespace qnl_aws_lc_prov {

using foundation::KeyRecordState;

// One software key. Field order is the stored JSON order.
struct AwsKeyRecord {
  std::uint8_t version = 1;
  qnl_wire::UtcTimestamp created_at;
  KeyRecordState state = KeyRecordState::Active;
  foundation::KeyType key_type = foundation::KeyType::EccP256;
  foundation::SigningAlgorithm signing_algorithm = foundation::SigningAlgorithm::EcdsaWithSha256;
  foundation::KeyUsagePolicy key_usage_policy;
  std::string pub_spki_b64;  // unpadded base64url of the DER SubjectPublicKeyInfo
  std::string priv_b64;      // unpadded base64url of the sealed PKCS#8 key; empty once deleted
  std::string salt_b64;      // unpadded base64url of the 16 salt bytes of the key id
  std::optional<qnl_wire::JsonValue> metadata;  // second generation: the attribute map
};

// Compact JSON, fields in order, "metadata" left out when absent.
std::string aws_key_record_to_json(const AwsKeyRecord& record);
qnl_wire::Bytes aws_key_record_to_vec(const AwsKeyRecord& record);
// The whole stored value: the object form (any member order, unknown members skipped) or the
// ten-element array form. Failures are the JSON reader's messages.
qnl_error::Result<AwsKeyRecord> parse_aws_key_record(std::span<const std::uint8_t> bytes);
// {"deleted_at":"<RFC 3339 UTC>"}.
qnl_wire::Bytes key_tombstone_to_vec(qnl_wire::UtcTimestamp deleted_at);

// ---- key ids and URIs ----
inline constexpr std::string_view kKeyRecordPrefix = "kp.aws-lc.keys.";
inline constexpr std::string_view kCertsPrefix = "kp.aws-lc.certs.";
inline constexpr std::string_view kTombstonePrefix = "kp.aws-lc.tomb.";
inline constexpr std::string_view kV2KeyRecordPrefix = "kp.aws-lc.v2.keys.";
inline constexpr std::string_view kV2TombstonePrefix = "kp.aws-lc.v2.tomb.";

std::string aws_lc_key_record_key(std::string_view id);
std::string aws_lc_certs_key(std::string_view id);
std::string aws_lc_tombstone_key(std::string_view id);
std::string aws_lc_v2_key_record_key(std::string_view id);
std::string aws_lc_v2_tombstone_key(std::string_view id);

// "aws-lc://key?v=1&id=<id>"; the id must be non-empty hexadecimal (either case), else
// UnsupportedOperation.
std::expected<foundation::KeyId, foundation::KeyProviderV1Error> aws_lc_key_uri(std::string_view id);
// The id of a key URI, unchanged (upper-case hex stays upper case). Every failure is
// UnsupportedOperation: not a URL, scheme other than "aws-lc", host other than "key", last "v"
// not 1, last "id" missing, empty or not hexadecimal.
std::expected<std::string, foundation::KeyProviderV1Error> parse_aws_lc_key_uri(std::string_view key_id);

// ---- private keys at rest ----
// Where the per-user master key that seals private keys lives: "<local app data>/qv-trust/keys/
// software-key-seal.key" (file 0600, folders 0700). Nothing when there is no data folder.
std::optional<std::filesystem::path> default_master_key_path();

// AES-256-GCM under the master key in `key_file` (made on first use with 32 random bytes). A
// sealed value starts with the bytes "QNLSEAL1", which no DER PKCS#8 document can start with.
qnl_error::Result<qnl_wire::Bytes> seal_private_key(std::span<const std::uint8_t> pkcs8,
                                                    const std::filesystem::path& key_file);
// A sealed value opened with the master key, or a bare DER PKCS#8 document answered unchanged.
qnl_error::Result<foundation::SecretBytes> open_private_key(std::span<const std::uint8_t> stored,
                                                            const std::filesystem::path& key_file);

}  // namespace qnl_aws_lc_prov
