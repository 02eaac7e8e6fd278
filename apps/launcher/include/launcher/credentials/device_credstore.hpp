#pragma once
// The device credential store: the device's own enrollment credentials (the ACME and the SCEP
// device credential) in "device-credstore.db" of the profile's state folder, over the credential
// store of qnl-credstore. The enrollment methods keep every checkpoint here:
//
//   auto store = co_await open_device_credstore("default", key_provider, digest_provider);
//   auto lock = co_await lock_device_enrollment(*store);            // one enrollment at a time
//   auto pending = co_await find_pending_device_credential(*store, device_id, "scep");
//   auto made = co_await create_pending_scep_device_credential(*store, device_id, key_id, metadata);
//   co_await update_enrollment_metadata(*store, made->id, {{"scep_certificate_pem", pem}});
//   auto active = co_await attach_certificate_and_activate(*store, made->id, key_id, pem,
//                                                          "scep_certificate_pem");
//
// The store's values are sealed (AES-256-GCM) under the per-user master key of the software key
// provider, so the service's sync token kept in the enrollment metadata is not stored in the
// clear. Every failure is a general error whose outer message names the operation ("list
// credentials for device", "attach certificate to credential", ...) with the cause beneath.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/crypto_providers.hpp"
#include "foundation/der.hpp"
#include "foundation/key_provider.hpp"
#include "qnl_credstore/credential_store.hpp"
#include "qnl_error/error.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_wire/codecs.hpp"

namespace launcher::credentials {

namespace cs = qv_ai_domain::credstore;
using qnl_error::Result;
using qnl_runtime::Task;

inline constexpr std::string_view kProtocolAcme = "acme";
inline constexpr std::string_view kProtocolScep = "scep";

// The credential store of one profile's "device-credstore.db", with the file it lives in.
class DeviceCredentialStore : public qnl_credstore::CredentialStore {
 public:
  DeviceCredentialStore(qnl_credstore::CredentialStore store, std::filesystem::path file)
      : qnl_credstore::CredentialStore(std::move(store)), file_(std::move(file)) {}
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

// "device-credstore.db" in the profile's state folder.
std::filesystem::path device_credstore_path(std::string_view profile);

// Opens (creating the file 0600 and its folder 0700) the profile's store: "open device credential
// store". `master_key_file` is where the sealing key lives (tests and tools); none means the
// software key provider's own.
Task<Result<std::shared_ptr<DeviceCredentialStore>>> open_device_credstore(
    std::string profile, std::shared_ptr<const foundation::KeyProvider2> key_provider,
    std::shared_ptr<const foundation::DigestProvider> digest_provider,
    std::optional<std::filesystem::path> master_key_file = std::nullopt);
// The same on an explicit file.
Task<Result<std::shared_ptr<DeviceCredentialStore>>> open_device_credstore_at(
    std::filesystem::path file, std::shared_ptr<const foundation::KeyProvider2> key_provider,
    std::shared_ptr<const foundation::DigestProvider> digest_provider,
    std::optional<std::filesystem::path> master_key_file = std::nullopt);

// One enrollment per profile at a time: an advisory lock on "device-credstore.db.lock" beside the
// store, held until the value goes. A second process waits for it; within one process the lock
// is shared (the enrollment driver holds it while the methods it calls take it again).
class EnrollmentLock {
 public:
  EnrollmentLock() = default;
  explicit EnrollmentLock(std::shared_ptr<void> hold) : hold_(std::move(hold)) {}

 private:
  std::shared_ptr<void> hold_;
};
Task<Result<EnrollmentLock>> lock_device_enrollment(const DeviceCredentialStore& store);
// The same lock of a profile, without opening its store (the profile's folder is made if missing).
Task<Result<EnrollmentLock>> lock_profile_enrollment(std::string profile);

// The identity every device credential is filed under: the UUID identity of kind device.
cs::CredentialIdentity device_identity(const qnl_wire::Uuid& device_id);

// The device's first credential (creation order) in that state of that enrollment protocol.
Task<Result<std::optional<cs::Credential>>> find_active_device_credential(const qnl_credstore::CredentialStore& store,
                                                                          qnl_wire::Uuid device_id,
                                                                          std::string protocol);
Task<Result<std::optional<cs::Credential>>> find_pending_device_credential(const qnl_credstore::CredentialStore& store,
                                                                           qnl_wire::Uuid device_id,
                                                                           std::string protocol);
// Every credential of the device, in creation order; an index entry without its record is skipped.
Task<Result<std::vector<cs::Credential>>> list_device_credentials(const qnl_credstore::CredentialStore& store,
                                                                  qnl_wire::Uuid device_id);

// The pending ACME credential: the certificate key (Authentication) and the account key
// (AcmeAccount), protocol "acme".
Task<Result<cs::Credential>> create_pending_device_credential(const qnl_credstore::CredentialStore& store,
                                                              qnl_wire::Uuid device_id, std::string cert_key_id,
                                                              std::string account_key_id, cs::TextMap metadata);
// The pending SCEP credential: the certificate key alone (Authentication), protocol "scep".
Task<Result<cs::Credential>> create_pending_scep_device_credential(const qnl_credstore::CredentialStore& store,
                                                                   qnl_wire::Uuid device_id, std::string cert_key_id,
                                                                   cs::TextMap metadata);

// Merges the entries into the enrollment metadata; the version rises by one even for none.
Task<Result<cs::Credential>> update_enrollment_metadata(const qnl_credstore::CredentialStore& store,
                                                        cs::CredentialId id, cs::TextMap entries);

// The leaf (first CERTIFICATE section of `pem`) attached as the certificate of `cert_key_id`, the
// credential activated and the whole PEM text stored under `metadata_key`. Before anything is
// written the leaf's public key must be the certificate key's ("certificate does not match the
// credential's key"). A leaf already attached for that key is not attached again.
Task<Result<cs::Credential>> attach_certificate_and_activate(const qnl_credstore::CredentialStore& store,
                                                             cs::CredentialId id, std::string cert_key_id,
                                                             std::string pem, std::string metadata_key);
// Finishes a pending credential that already carries a certificate: activates it and stores the
// PEM under `metadata_key` unless an entry is there. None (nothing written) for any other
// credential. Returns the credential as stored after its last write.
Task<Result<std::optional<cs::Credential>>> resume_device_credential_activation(
    const qnl_credstore::CredentialStore& store, cs::CredentialId id, std::string pem, std::string metadata_key);
// The name the second description of the store gives the same operation.
inline Task<Result<std::optional<cs::Credential>>> resume_activation(const qnl_credstore::CredentialStore& store,
                                                                     cs::CredentialId id, std::string pem,
                                                                     std::string metadata_key) {
  return resume_device_credential_activation(store, std::move(id), std::move(pem), std::move(metadata_key));
}

Task<Result<cs::Credential>> get_device_credential(const qnl_credstore::CredentialStore& store, cs::CredentialId id);
// Removes the credential (its tombstone keeps `reason`). The provider keys stay.
Task<Result<void>> delete_device_credential(const qnl_credstore::CredentialStore& store, cs::CredentialId id,
                                            std::string reason);
// Removes the credential and then each of its keys from the key provider; a key that cannot be
// deleted is logged as a warning and does not fail the removal.
Task<Result<void>> delete_device_credential_and_keys(const qnl_credstore::CredentialStore& store,
                                                     const cs::Credential& credential, std::string reason);

// The SubjectPublicKeyInfo (DER) of a provider key, or the provider's error under `context`.
Task<Result<foundation::Bytes>> key_spki_der(std::shared_ptr<const foundation::KeyProvider2> keys, std::string key_id,
                                             std::string context);

// ---- certificate times

struct CertificateValidity {
  qnl_wire::UtcTimestamp not_before;
  qnl_wire::UtcTimestamp not_after;
};
// "parse X.509 certificate from DER", then the time conversions' failures.
Result<CertificateValidity> certificate_validity(foundation::ByteView der);
// One UTCTime or GeneralizedTime element (whole encoding) as UTC: UTCTime years 50-99 are 19xx,
// 00-49 20xx. "parse UTCTime" / "parse GeneralizedTime" (and the other texts of the conversion).
Result<qnl_wire::UtcTimestamp> asn1_time_to_datetime(foundation::ByteView element);

}  // namespace launcher::credentials
