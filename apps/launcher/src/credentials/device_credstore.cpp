#include "launcher/credentials/device_credstore.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

#include "cli_config/paths.hpp"
#include "foundation/pem.hpp"
#include "foundation/public_key.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_aws_lc_prov/key_record.hpp"
#include "qnl_aws_lc_prov/value_seal.hpp"
#include "qnl_platform/private_files.hpp"
#include "qnl_storage/kv_store.hpp"
#include "certificate_fields.hpp"
#include "sealed_store.hpp"

namespace launcher::credentials {

namespace {

namespace log = proxy_utils::log;
using qnl_error::Error;

constexpr std::string_view kLogTarget = "launcher::credentials::device_credstore";

std::unexpected<Error> failure(Error e) { return std::unexpected(std::move(e)); }

template <class T>
Result<T> with_context(Result<T> r, std::string_view text) {
  if (r) return r;
  return failure(std::move(r.error()).context(std::string(text)));
}

// ---- the lock

struct LockHold {
  int fd = -1;
  ~LockHold() {
    if (fd >= 0) ::close(fd);  // closing the descriptor ends the flock
  }
};

std::mutex& lock_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::weak_ptr<LockHold>>& lock_table() {
  static std::map<std::string, std::weak_ptr<LockHold>> t;
  return t;
}

Result<EnrollmentLock> take_lock(const std::filesystem::path& lock_file) {
  std::lock_guard guard(lock_mutex());
  auto& held = lock_table()[lock_file.string()];
  if (auto live = held.lock()) return EnrollmentLock(std::move(live));
  auto opened = qnl_platform::open_private_file(lock_file, O_RDWR, true);
  if (!opened) return qnl_error::fail("open enrollment lock " + lock_file.string() + ": " + opened.error().message());
  auto hold = std::make_shared<LockHold>();
  hold->fd = *opened;
  while (::flock(hold->fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    return qnl_error::fail("lock " + lock_file.string() + ": " + std::strerror(errno));
  }
  held = hold;
  return EnrollmentLock(std::move(hold));
}

// ---- certificates

using Bytes = foundation::Bytes;

// The DER of every CERTIFICATE section, in order; other sections skipped.
Result<std::vector<Bytes>> certificate_sections(const std::string& pem) {
  std::istringstream in(pem);
  foundation::PemReader reader(in);
  std::vector<Bytes> out;
  for (;;) {
    auto section = reader.next();
    if (!section) return failure(Error(section.error()).context("parse certificate PEM"));
    if (!*section) break;
    if ((*section)->label == "CERTIFICATE") out.push_back(std::move((*section)->der));
  }
  return out;
}

// The same key, whatever form each SubjectPublicKeyInfo was written in.
bool same_public_key(foundation::ByteView leaf_spki, const foundation::PublicKey& key) {
  auto leaf = foundation::public_key_from_spki_der(leaf_spki);
  if (!leaf) return false;
  return foundation::public_key_to_spki_der(*leaf) == foundation::public_key_to_spki_der(key);
}

std::optional<cs::Credential> first_of(std::vector<cs::Credential> list, cs::CredentialState state,
                                       std::string_view protocol) {
  for (auto& c : list) {
    if (c.state == state && c.enrollment_protocol && *c.enrollment_protocol == protocol) return std::move(c);
  }
  return std::nullopt;
}

Task<Result<std::optional<cs::Credential>>> find_device_credential(const qnl_credstore::CredentialStore& store,
                                                                   qnl_wire::Uuid device_id, std::string protocol,
                                                                   cs::CredentialState state) {
  auto listing = list_device_credentials(store, device_id);
  auto listed = co_await std::move(listing);
  if (!listed) co_return failure(std::move(listed.error()));
  co_return first_of(std::move(*listed), state, protocol);
}

Task<Result<cs::Credential>> create_pending(const qnl_credstore::CredentialStore& store, qnl_wire::Uuid device_id,
                                            std::string cert_key_id, std::optional<std::string> account_key_id,
                                            std::string protocol, cs::TextMap metadata, std::string context) {
  qnl_credstore::CreateCredentialRequest request;
  request.identity = device_identity(device_id);
  request.key_id = std::move(cert_key_id);
  request.usage = cs::KeyUsage::unit(cs::KeyUsage::Authentication);
  if (account_key_id) request.additional_keys.emplace_back(std::move(*account_key_id), cs::KeyUsage::unit(cs::KeyUsage::AcmeAccount));
  request.enrollment_protocol = std::move(protocol);
  request.enrollment_metadata = std::move(metadata);
  auto creating = store.create(std::move(request));
  auto created = co_await std::move(creating);
  co_return with_context(std::move(created), context);
}

Task<Result<std::shared_ptr<DeviceCredentialStore>>> open_at(std::filesystem::path file,
                                                             std::shared_ptr<const foundation::KeyProvider2> keys,
                                                             std::shared_ptr<const foundation::DigestProvider> digests,
                                                             std::optional<std::filesystem::path> master_key_file) {
  const std::string context = "open device credential store";
  if (auto ec = qnl_platform::create_private_dirs(file.parent_path()); ec) {
    co_return failure(Error(ec.message()).context("failed to create parent directory: " + file.parent_path().string()).context(context));
  }
  // The file is made private before SQLite sees it (SQLite would create it with the umask's mode).
  auto made = qnl_platform::open_private_file(file, O_RDWR, true);
  if (!made) co_return failure(Error(made.error().message()).context("failed to open storage at: " + file.string()).context(context));
  ::close(*made);

  if (!master_key_file) master_key_file = qnl_aws_lc_prov::default_master_key_path();
  if (!master_key_file) co_return failure(Error("no folder for the user's master key").context(context));
  auto sealer = qnl_aws_lc_prov::ValueSealer::open(*master_key_file);
  if (!sealer) co_return failure(std::move(sealer.error()).context(context));

  auto opening = qnl_storage::open_kv_storage(file);
  auto kv = co_await std::move(opening);
  if (!kv) co_return failure(std::move(kv.error()).context(context));
  qnl_credstore::CredentialStore store(sealed_store(std::move(*kv), std::move(*sealer)), std::move(keys),
                                       std::move(digests));
  co_return std::make_shared<DeviceCredentialStore>(std::move(store), std::move(file));
}

}  // namespace

std::filesystem::path device_credstore_path(std::string_view profile) {
  return cli_config::profile_state_dir(profile) / std::string(qnl_credstore::kDeviceCredstoreFile);
}

Task<Result<std::shared_ptr<DeviceCredentialStore>>> open_device_credstore(
    std::string profile, std::shared_ptr<const foundation::KeyProvider2> key_provider,
    std::shared_ptr<const foundation::DigestProvider> digest_provider,
    std::optional<std::filesystem::path> master_key_file) {
  return open_at(device_credstore_path(profile), std::move(key_provider), std::move(digest_provider),
                 std::move(master_key_file));
}

Task<Result<std::shared_ptr<DeviceCredentialStore>>> open_device_credstore_at(
    std::filesystem::path file, std::shared_ptr<const foundation::KeyProvider2> key_provider,
    std::shared_ptr<const foundation::DigestProvider> digest_provider,
    std::optional<std::filesystem::path> master_key_file) {
  return open_at(std::move(file), std::move(key_provider), std::move(digest_provider), std::move(master_key_file));
}

Task<Result<EnrollmentLock>> lock_device_enrollment(const DeviceCredentialStore& store) {
  std::filesystem::path lock_file = store.file();
  lock_file += ".lock";
  auto locking = qnl_runtime::spawn_blocking([lock_file] { return take_lock(lock_file); });
  co_return co_await std::move(locking);
}

Task<Result<EnrollmentLock>> lock_profile_enrollment(std::string profile) {
  auto folder = cli_config::ensure_profile_state_dir(profile);
  if (!folder) co_return failure(std::move(folder.error()));
  std::filesystem::path lock_file = device_credstore_path(profile);
  lock_file += ".lock";
  auto locking = qnl_runtime::spawn_blocking([lock_file] { return take_lock(lock_file); });
  co_return co_await std::move(locking);
}

Task<Result<foundation::Bytes>> key_spki_der(std::shared_ptr<const foundation::KeyProvider2> keys, std::string key_id,
                                             std::string context) {
  auto asking = keys->get_key(key_id);
  auto info = co_await std::move(asking);
  if (!info) co_return failure(Error::from(std::move(info.error())).context(std::move(context)));
  co_return foundation::public_key_to_spki_der(info->public_key);
}

cs::CredentialIdentity device_identity(const qnl_wire::Uuid& device_id) {
  return cs::CredentialIdentity{std::in_place_index<1>, cs::UuidIdentity{cs::IdentityKind::Device, device_id}};
}

Task<Result<std::vector<cs::Credential>>> list_device_credentials(const qnl_credstore::CredentialStore& store,
                                                                  qnl_wire::Uuid device_id) {
  auto listing = store.list_for_identity(device_identity(device_id));
  auto listed = co_await std::move(listing);
  co_return with_context(std::move(listed), "list credentials for device");
}

Task<Result<std::optional<cs::Credential>>> find_active_device_credential(const qnl_credstore::CredentialStore& store,
                                                                          qnl_wire::Uuid device_id,
                                                                          std::string protocol) {
  return find_device_credential(store, device_id, std::move(protocol), cs::CredentialState::Active);
}

Task<Result<std::optional<cs::Credential>>> find_pending_device_credential(const qnl_credstore::CredentialStore& store,
                                                                           qnl_wire::Uuid device_id,
                                                                           std::string protocol) {
  return find_device_credential(store, device_id, std::move(protocol), cs::CredentialState::Pending);
}

Task<Result<cs::Credential>> create_pending_device_credential(const qnl_credstore::CredentialStore& store,
                                                              qnl_wire::Uuid device_id, std::string cert_key_id,
                                                              std::string account_key_id, cs::TextMap metadata) {
  return create_pending(store, device_id, std::move(cert_key_id), std::move(account_key_id),
                        std::string(kProtocolAcme), std::move(metadata), "create pending device credential");
}

Task<Result<cs::Credential>> create_pending_scep_device_credential(const qnl_credstore::CredentialStore& store,
                                                                   qnl_wire::Uuid device_id, std::string cert_key_id,
                                                                   cs::TextMap metadata) {
  return create_pending(store, device_id, std::move(cert_key_id), std::nullopt, std::string(kProtocolScep),
                        std::move(metadata), "create pending SCEP device credential");
}

Task<Result<cs::Credential>> update_enrollment_metadata(const qnl_credstore::CredentialStore& store,
                                                        cs::CredentialId id, cs::TextMap entries) {
  auto merging = store.merge_enrollment_metadata(std::move(id), std::move(entries));
  auto merged = co_await std::move(merging);
  co_return with_context(std::move(merged), "update enrollment metadata");
}

Task<Result<cs::Credential>> attach_certificate_and_activate(const qnl_credstore::CredentialStore& store,
                                                             cs::CredentialId id, std::string cert_key_id,
                                                             std::string pem, std::string metadata_key) {
  auto sections = certificate_sections(pem);
  if (!sections) co_return failure(std::move(sections.error()));
  if (sections->empty()) co_return failure(Error("no certificates found in PEM chain"));
  const Bytes leaf = std::move(sections->front());

  auto digesting = store.digest_provider()->digest(foundation::DigestAlgorithm::Sha256, leaf);
  auto digest = co_await std::move(digesting);
  if (!digest) co_return failure(Error("compute SHA-256 digest of leaf certificate: " + foundation::to_string(digest.error())));

  auto fields = read_certificate_fields(leaf);
  if (!fields) co_return failure(std::move(fields.error()));

  // The certificate must certify the credential's key before it can become the credential's.
  auto asking = store.key_provider()->get_key(cert_key_id);
  auto key = co_await std::move(asking);
  if (!key) co_return failure(Error::from(std::move(key.error())).context("read certificate key " + cert_key_id));
  if (!same_public_key(fields->spki, key->public_key)) co_return failure(Error("certificate does not match the credential's key"));

  cs::CertificateReference ref;
  ref.cert_id = cs::CertificateId{std::in_place_index<0>,
                                  cs::CertificateThumbprint{"sha256", qnl_wire::hex_encode(digest->bytes)}};
  ref.key_id = cert_key_id;
  ref.digest = qv_ai_domain::DigestData{foundation::DigestAlgorithm::Sha256, digest->bytes};
  ref.issued_at = fields->validity.not_before;
  ref.expires_at = fields->validity.not_after;

  auto reading = store.get(id);
  auto credential = co_await std::move(reading);
  if (!credential) co_return failure(std::move(credential.error()));
  bool attached = false;
  for (const auto& c : credential->cert_refs) attached = attached || c.key_id == cert_key_id;
  if (!attached) {
    auto attaching = store.attach_certificate(id, std::move(ref));
    auto done = co_await std::move(attaching);
    if (!done) co_return failure(std::move(done.error()).context("attach certificate to credential"));
  }
  auto activating = store.activate(id);
  auto activated = co_await std::move(activating);
  if (!activated) co_return failure(std::move(activated.error()).context("activate device credential"));
  cs::TextMap entry{{std::move(metadata_key), std::move(pem)}};
  auto storing = store.merge_enrollment_metadata(std::move(id), std::move(entry));
  auto stored = co_await std::move(storing);
  co_return with_context(std::move(stored), "store certificate PEM in enrollment metadata");
}

Task<Result<std::optional<cs::Credential>>> resume_device_credential_activation(
    const qnl_credstore::CredentialStore& store, cs::CredentialId id, std::string pem, std::string metadata_key) {
  auto reading = store.get(id);
  auto credential = co_await std::move(reading);
  if (!credential) co_return failure(std::move(credential.error()));
  if (credential->state != cs::CredentialState::Pending || credential->cert_refs.empty()) co_return std::nullopt;
  TLOG_INFO(kLogTarget, "resuming activation for credential with attached certificate",
            log::field("credential_id", cs::to_string(id)));
  auto activating = store.activate(id);
  auto activated = co_await std::move(activating);
  if (!activated) co_return failure(std::move(activated.error()).context("resume: activate device credential"));
  if (activated->enrollment_metadata.contains(metadata_key)) co_return std::optional(std::move(*activated));
  cs::TextMap entry{{std::move(metadata_key), std::move(pem)}};
  auto storing = store.merge_enrollment_metadata(std::move(id), std::move(entry));
  auto stored = co_await std::move(storing);
  if (!stored) co_return failure(std::move(stored.error()).context("resume: store certificate PEM"));
  co_return std::optional(std::move(*stored));
}

Task<Result<cs::Credential>> get_device_credential(const qnl_credstore::CredentialStore& store, cs::CredentialId id) {
  auto reading = store.get(std::move(id));
  auto read = co_await std::move(reading);
  co_return with_context(std::move(read), "get device credential");
}

Task<Result<void>> delete_device_credential(const qnl_credstore::CredentialStore& store, cs::CredentialId id,
                                            std::string reason) {
  auto removing = store.remove(std::move(id), std::move(reason));
  auto removed = co_await std::move(removing);
  co_return with_context(std::move(removed), "delete device credential");
}

Task<Result<void>> delete_device_credential_and_keys(const qnl_credstore::CredentialStore& store,
                                                     const cs::Credential& credential, std::string reason) {
  auto removing = delete_device_credential(store, credential.id, std::move(reason));
  if (auto removed = co_await std::move(removing); !removed) co_return failure(std::move(removed.error()));
  for (const auto& key : credential.key_refs) {
    auto deleting = store.key_provider()->delete_key(key.key_id);
    auto deleted = co_await std::move(deleting);
    if (!deleted) {
      TLOG_WARN(kLogTarget, "failed to delete key of removed credential", log::field("credential_id", cs::to_string(credential.id)),
                log::field("key_id", key.key_id), log::error(foundation::to_string(deleted.error())));
    }
  }
  co_return Result<void>{};
}

}  // namespace launcher::credentials
