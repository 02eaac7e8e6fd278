#pragma once
// The storage layer of the device credential store, on a key-value store:
//
//   "cred." + id text          the Credential as compact JSON
//   "tomb." + id text          the CredentialTombstone left by a removal (never removed)
//   "idx.identity." + identity the ids bound to an identity: a JSON array of id texts
//   "idx.state." + state name  the ids in a state: a JSON array of id texts
//   "idx.key." + key digest    the id of the credential that references a provider key, as a
//                              JSON string (digest: the first 16 bytes of SHA-256 of the key_id,
//                              in lower-case hex)
//
// Every write and every removal is one key-value transaction: the version check, the record,
// the tombstone and every index update commit together or not at all, and concurrent writers
// cannot lose one another's index entries. A write reads the record it replaces and moves the
// id out of the index entries that no longer apply (state, identity, dropped keys), so the
// indices always describe exactly the stored records. An index value that cannot be read as a
// list fails the write rather than being replaced.
//
// The updating operations raise the credential's member version by one and pass the previous
// value as the expected version; a record changed in between fails with `VersionConflict`.
//
// Failures are general errors with these messages (the cause beneath): "failed to get credential
// {id}", "failed to deserialize credential {id}", "credential does not exist but expected version
// {n}", "failed to deserialize existing credential", "failed to read index {key}"; the version
// conflict is `CredentialStoreError::VersionConflict` ("version conflict: expected 1, found 2").
//
// A transaction holds the store's connection: these functions must not be called by a task that
// has a transaction of the same store open.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_error/error.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_storage/kv_store.hpp"
#include "qv_ai_domain/credstore_records.hpp"

namespace qnl_credstore {

namespace cs = qv_ai_domain::credstore;
using qnl_error::Result;
using qnl_runtime::Task;

inline constexpr std::string_view kCredentialPrefix = "cred.";
inline constexpr std::string_view kTombstonePrefix = "tomb.";
inline constexpr std::string_view kIdentityIndexPrefix = "idx.identity.";
inline constexpr std::string_view kStateIndexPrefix = "idx.state.";
inline constexpr std::string_view kKeyIndexPrefix = "idx.key.";

// The file of the device credential store in the profile's state folder.
inline constexpr std::string_view kDeviceCredstoreFile = "device-credstore.db";

// ---- key texts

std::string credential_key(const cs::CredentialId& id);
std::string tombstone_key(const cs::CredentialId& id);
// "entity:" + entity id text, "uuid:" + kind + ":" + uuid, "ulid:" + kind + ":" + ulid, or
// "custom:" + text; nothing escaped beyond what the entity id text does itself.
std::string identity_key_text(const cs::CredentialIdentity& identity);
std::string identity_index_key(const cs::CredentialIdentity& identity);
std::string state_index_key(cs::CredentialState state);
// "idx.key." + 32 lower-case hex digits of the SHA-256 of `key_id` (software digest provider).
Task<Result<std::string>> key_index_key(std::string key_id);

// ---- index lists

using IndexList = std::vector<std::string>;

// The list held under `key` as read by `read`: none (`NotFound`) is the empty list; a value that
// is not a JSON array fails with "failed to read index {key}"; string elements are taken in
// order, other elements skipped.
Result<IndexList> index_list_of(std::string_view key, const Result<qnl_storage::VersionedValue>& read);
// The list with `id` appended unless it is there already.
IndexList index_with(IndexList list, std::string_view id);
// The list without any element equal to `id`.
IndexList index_without(IndexList list, std::string_view id);
// Compact JSON array of the texts.
std::vector<std::uint8_t> index_json(const IndexList& list);

// Read the list under `key` inside `txn` and return it with `id` added or removed. Neither
// writes; the caller puts the list (or deletes the key when it is empty).
Task<Result<IndexList>> index_add(qnl_storage::KvTransaction& txn, std::string key, std::string id);
Task<Result<IndexList>> index_remove(qnl_storage::KvTransaction& txn, std::string key, std::string id);

// ---- records

// The credential under "cred." + id text, its member version set to the key's version.
Task<Result<cs::Credential>> load_credential(qnl_storage::KeyValueStore& kv, cs::CredentialId id);
// Writes the credential and its index entries without a version check.
Task<Result<void>> store_credential(qnl_storage::KeyValueStore& kv, cs::Credential credential);
// The same, provided the stored record has version `expected` (0: provided there is none).
Task<Result<void>> store_credential_versioned(qnl_storage::KeyValueStore& kv, cs::Credential credential,
                                              std::uint64_t expected);
// Replaces the record by its tombstone and removes its index entries.
Task<Result<void>> remove_credential(qnl_storage::KeyValueStore& kv, cs::CredentialId id,
                                     std::optional<std::string> reason);
// The id texts of the identity index, in order; none without an index. A value that is JSON but
// not an array counts as none; one that is not JSON fails with the store's error.
Task<Result<std::vector<std::string>>> list_identity_ids(qnl_storage::KeyValueStore& kv,
                                                         cs::CredentialIdentity identity);

}  // namespace qnl_credstore
