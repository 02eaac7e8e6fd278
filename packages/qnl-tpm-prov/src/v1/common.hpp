#pragma once
// What the operations of the first-generation provider share: the log target, the TPM mutex,
// reading a stored key with the first generation's errors, and the public key of a record.

#include <optional>
#include <string>
#include <string_view>

#include "foundation/key_provider.hpp"
#include "qnl_tpm/worker.hpp"
#include "qnl_tpm_prov/key_record.hpp"
#include "qnl_tpm_prov/service.hpp"
#include "v2/common.hpp"

namespace qnl_tpm_prov::v1 {

inline constexpr std::string_view kTarget = "qnl_tpm_prov::key_provider";

using foundation::KeyProviderV1Error;
using foundation::KeyProviderV1Result;
using foundation::Task;

// The mutex guard; a wait abandoned by cancellation ends the operation as Internal.
Task<KeyProviderV1Result<qnl_runtime::AsyncMutex::Guard>> lock_tpm(TpmService& service);

// FlushObject with its failure ignored (the worker leaves persistent handles in place).
using v2::flush_quietly;

// The DER SubjectPublicKeyInfo of a TPM public area and the public key it holds; Internal with the
// failure's text.
using v2::PublicKeyOf;
KeyProviderV1Result<PublicKeyOf> public_key_of(const TPMT_PUBLIC& public_area);

// The public key of a record from both blobs, in every stored layout; Internal.
KeyProviderV1Result<foundation::PublicKey> record_public_key(const TpmKeyRecord& record);
// The public key of a record from its public blob alone, read as a marshalled TPMT_PUBLIC (a
// deleted record has no private blob); Internal.
KeyProviderV1Result<foundation::PublicKey> public_blob_key(const TpmKeyRecord& record);

// Where a stored value comes from: the key id of the key reference and the record under it.
struct StoredKey {
  std::string id;
  TpmKeyRecord record;
};
// A stored record's bytes read: KeyNotFound (the key reference) when nothing is stored, Internal
// for another store failure or a value that does not read. The state is not looked at.
KeyProviderV1Result<TpmKeyRecord> record_of(qnl_error::Result<foundation::Bytes> stored, const std::string& key_ref);
Task<KeyProviderV1Result<StoredKey>> read_stored_key(qnl_storage::KeyValueStore& store, std::string key_ref);

// A key's description as the first generation gives it (no label; not exportable; platform).
foundation::KeyInfo key_info_of(const TpmKeyRecord& record, std::string key_id, foundation::PublicKey public_key,
                                std::optional<foundation::KeyCertificate> certificate);

// The PIN a key of this usage policy is used or made with: none for None (refusing offered
// secrets), a copy of the caller's PIN for a PIN the caller gives; every other policy is refused.
KeyProviderV1Result<std::optional<foundation::SecretBytes>> pin_for_policy(const foundation::KeyUsagePolicy& policy,
                                                                          const foundation::UsageSecrets& secrets);

}  // namespace qnl_tpm_prov::v1
