#pragma once
// The device credential store: the credentials of this device, kept by the device credential
// flows of the enrollment. They open it on "device-credstore.db" in the profile's state folder,
// find the device's credentials by identity, create a pending credential for new keys, record
// checkpoints in its enrollment metadata, attach the issued certificate, activate it, and delete
// a credential that cannot be completed.
//
// Every update reads the credential, changes it in memory and writes it back with the read
// version as the expected one: a credential changed in between fails the update with
// `CredentialStoreError::VersionConflict` and the caller may repeat it. Failures are general
// errors (see storage.hpp); the store adds no context of its own, and a key provider's failure
// passes through unchanged.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/crypto_providers.hpp"
#include "foundation/key_provider.hpp"
#include "qnl_credstore/error.hpp"
#include "qnl_credstore/storage.hpp"

namespace qnl_credstore {

struct CreateCredentialRequest {
  cs::CredentialIdentity identity;
  std::string key_id;                   // the primary key's provider key id
  std::optional<cs::KeyUsage> usage;    // the primary key's usage; none means general
  std::vector<std::pair<std::string, cs::KeyUsage>> additional_keys;  // further keys, in order
  std::optional<std::string> correlation_id;
  std::optional<std::string> enrollment_protocol;
  cs::TextMap enrollment_metadata;
  cs::TextMap metadata;
};

class CredentialStore {
 public:
  CredentialStore(std::shared_ptr<qnl_storage::KeyValueStore> storage,
                  std::shared_ptr<const foundation::KeyProvider2> key_provider,
                  std::shared_ptr<const foundation::DigestProvider> digest_provider)
      : storage_(std::move(storage)), keys_(std::move(key_provider)), digests_(std::move(digest_provider)) {}

  // Opens the key-value store at `path` (creating its folders); fails with its error.
  static Task<Result<CredentialStore>> open(std::filesystem::path path,
                                            std::shared_ptr<const foundation::KeyProvider2> key_provider,
                                            std::shared_ptr<const foundation::DigestProvider> digest_provider);

  // The credential with its stored version.
  Task<Result<cs::Credential>> get(cs::CredentialId id) const;
  // Every credential of the identity index that loads, in index order; the others are skipped.
  Task<Result<std::vector<cs::Credential>>> list_for_identity(cs::CredentialIdentity identity) const;
  // A pending credential with a fresh id and one key reference per key (the primary key first),
  // described by the key provider. Returned as built: version 0, stored as version 1.
  Task<Result<cs::Credential>> create(CreateCredentialRequest request) const;
  // Pending to active: "credential {id} is in state '{state}', can only activate from 'pending'".
  Task<Result<cs::Credential>> activate(cs::CredentialId id) const;
  // Appends the reference: "credential {id} already has a certificate for key {key_id}".
  Task<Result<cs::Credential>> attach_certificate(cs::CredentialId id, cs::CertificateReference certificate) const;
  // Inserts the entries into the enrollment metadata (new values replace old ones).
  Task<Result<cs::Credential>> merge_enrollment_metadata(cs::CredentialId id, cs::TextMap entries) const;
  // Replaces the credential by its tombstone.
  Task<Result<void>> remove(cs::CredentialId id, std::optional<std::string> reason) const;

  const std::shared_ptr<qnl_storage::KeyValueStore>& storage() const { return storage_; }
  const std::shared_ptr<const foundation::KeyProvider2>& key_provider() const { return keys_; }
  const std::shared_ptr<const foundation::DigestProvider>& digest_provider() const { return digests_; }

 private:
  std::shared_ptr<qnl_storage::KeyValueStore> storage_;
  std::shared_ptr<const foundation::KeyProvider2> keys_;
  std::shared_ptr<const foundation::DigestProvider> digests_;
};

}  // namespace qnl_credstore
