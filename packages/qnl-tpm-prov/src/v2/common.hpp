#pragma once
// What the operations of the second-generation provider share: the log target, the TPM mutex,
// quiet flushes, the public key of a TPM public area, and reading a stored key.

#include <optional>
#include <string_view>

#include "foundation/key_provider.hpp"
#include "qnl_tpm/worker.hpp"
#include "qnl_tpm_prov/key_record.hpp"
#include "qnl_tpm_prov/service.hpp"

namespace qnl_tpm_prov::v2 {

inline constexpr std::string_view kTarget = "qnl_tpm_prov::key_provider_v2";

using foundation::KeyProviderError;
using foundation::KeyProviderResult;
using foundation::Task;

// The mutex guard; a wait abandoned by cancellation ends the operation as ResourceBusy.
Task<KeyProviderResult<qnl_runtime::AsyncMutex::Guard>> lock_tpm(TpmService& service);

// FlushObject with its failure ignored (the worker leaves persistent handles in place).
Task<void> flush_quietly(const qnl_tpm::TpmContextHandle& tpm, qnl_tpm::KeyHandle handle);

// The DER SubjectPublicKeyInfo of a TPM public area and the public key it holds; Internal with the
// failure's text.
struct PublicKeyOf {
  foundation::Bytes spki;
  foundation::PublicKey key;
};
KeyProviderResult<PublicKeyOf> public_key_of(const TPMT_PUBLIC& public_area);

// A stored key as the key-using operations read it: the key id of the key reference, the record
// and the stored value's length.
struct StoredKey {
  std::string id;
  TpmKeyRecord record;
  std::size_t raw_len = 0;
};
// The key id of a TPM key URI; InvalidArgument "invalid key id: <parser's text>".
KeyProviderResult<std::string> key_id_of(std::string_view key_ref);
// The record under the key id: KeyNotFound (the key reference) when nothing is stored, Internal for
// another store failure or a value that does not read. The state is not looked at.
Task<KeyProviderResult<StoredKey>> read_stored_key(qnl_storage::KeyValueStore& store, std::string key_ref);
// The same, refusing a deleted key with KeyNotFound.
Task<KeyProviderResult<StoredKey>> read_active_key(qnl_storage::KeyValueStore& store, std::string key_ref);

// The public key of a record: both blobs decoded and parsed in every stored layout; Internal.
KeyProviderResult<foundation::PublicKey> record_public_key(const TpmKeyRecord& record);
// The description of a stored key under `key_id` (the caller's reference, or a listing's URI).
foundation::KeyInfo key_info_of(const TpmKeyRecord& record, std::string key_id, foundation::PublicKey public_key);

}  // namespace qnl_tpm_prov::v2
