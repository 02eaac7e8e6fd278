#include "qnl_credstore/credential_store.hpp"

#include <functional>

#include "foundation/public_key.hpp"

namespace qnl_credstore {

namespace {

using qnl_error::Error;
using qnl_storage::KeyValueStore;

std::unexpected<Error> failure(Error e) { return std::unexpected(std::move(e)); }

// The check and change of one read-modify-write update.
using Change = std::move_only_function<Result<void>(cs::Credential&)>;

// Loads the credential, applies `change`, raises the version and writes it back expecting the
// version it was read at.
Task<Result<cs::Credential>> update(std::shared_ptr<KeyValueStore> kv, cs::CredentialId id, Change change) {
  auto loading = load_credential(*kv, std::move(id));
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return failure(std::move(loaded.error()));
  cs::Credential c = std::move(*loaded);
  const std::uint64_t read_version = c.version;
  if (auto r = change(c); !r) co_return failure(std::move(r.error()));
  c.version = read_version + 1;
  auto writing = store_credential_versioned(*kv, c, read_version);
  if (auto r = co_await std::move(writing); !r) co_return failure(std::move(r.error()));
  co_return c;
}

// The reference to one key as its provider describes it.
Task<Result<cs::KeyReference>> key_reference(std::shared_ptr<const foundation::KeyProvider2> keys, std::string key_id,
                                             cs::KeyUsage usage, qnl_wire::UtcTimestamp now) {
  auto asking = keys->get_key(key_id);
  auto info = co_await std::move(asking);
  if (!info) co_return failure(Error::from(std::move(info.error())));
  auto key_type = foundation::public_key_spec(info->public_key);
  if (!key_type) {
    co_return failure(
        Error::from(std::move(key_type.error())).context("key " + key_id + " has no key type a credential can record"));
  }
  cs::KeyReference ref;
  ref.key_id = std::move(key_id);
  ref.state = cs::KeyState::Active;
  ref.usage = std::move(usage);
  ref.key_type = *key_type;
  ref.key_location = info->location;
  ref.key_exportable = info->exportability;
  ref.attestation_capability = foundation::AttestationCapability::Unattested;
  ref.created_at = now;
  co_return ref;
}

Task<Result<cs::Credential>> get_credential(std::shared_ptr<KeyValueStore> kv, cs::CredentialId id) {
  auto loading = load_credential(*kv, std::move(id));
  co_return co_await std::move(loading);
}

Task<Result<std::vector<cs::Credential>>> list_credentials(std::shared_ptr<KeyValueStore> kv,
                                                            cs::CredentialIdentity identity) {
  auto listing = list_identity_ids(*kv, std::move(identity));
  auto ids = co_await std::move(listing);
  if (!ids) co_return failure(std::move(ids.error()));
  std::vector<cs::Credential> out;
  for (auto& text : *ids) {
    cs::CredentialId id{std::in_place_index<1>, std::move(text)};
    auto loading = load_credential(*kv, std::move(id));
    auto c = co_await std::move(loading);
    if (c) out.push_back(std::move(*c));
  }
  co_return out;
}

Task<Result<cs::Credential>> create_credential(std::shared_ptr<KeyValueStore> kv,
                                               std::shared_ptr<const foundation::KeyProvider2> keys,
                                               CreateCredentialRequest request) {
  cs::CredentialId id = cs::CredentialId::generate();
  const qnl_wire::UtcTimestamp now = qnl_wire::utc_now();

  std::vector<std::pair<std::string, cs::KeyUsage>> wanted;
  wanted.emplace_back(std::move(request.key_id), request.usage.value_or(cs::KeyUsage::unit(cs::KeyUsage::General)));
  for (auto& k : request.additional_keys) wanted.push_back(std::move(k));

  std::vector<cs::KeyReference> refs;
  for (auto& [key_id, usage] : wanted) {
    auto describing = key_reference(keys, std::move(key_id), std::move(usage), now);
    auto ref = co_await std::move(describing);
    if (!ref) co_return failure(std::move(ref.error()));
    refs.push_back(std::move(*ref));
  }

  cs::Credential c = cs::Credential::create(std::move(id), std::move(request.identity), std::move(refs), now);
  c.correlation_id = std::move(request.correlation_id);
  c.enrollment_protocol = std::move(request.enrollment_protocol);
  if (!request.enrollment_metadata.empty()) c.enrollment_metadata = std::move(request.enrollment_metadata);
  if (!request.metadata.empty()) c.metadata = std::move(request.metadata);

  auto writing = store_credential(*kv, c);
  if (auto r = co_await std::move(writing); !r) co_return failure(std::move(r.error()));
  co_return c;
}

Task<Result<void>> delete_credential(std::shared_ptr<KeyValueStore> kv, cs::CredentialId id,
                                     std::optional<std::string> reason) {
  auto removing = remove_credential(*kv, std::move(id), std::move(reason));
  co_return co_await std::move(removing);
}

}  // namespace

Task<Result<CredentialStore>> CredentialStore::open(std::filesystem::path path,
                                                    std::shared_ptr<const foundation::KeyProvider2> key_provider,
                                                    std::shared_ptr<const foundation::DigestProvider> digest_provider) {
  auto opening = qnl_storage::open_kv_storage(std::move(path));
  auto kv = co_await std::move(opening);
  if (!kv) co_return failure(std::move(kv.error()));
  co_return CredentialStore(std::shared_ptr<KeyValueStore>(std::move(*kv)), std::move(key_provider),
                            std::move(digest_provider));
}

Task<Result<cs::Credential>> CredentialStore::get(cs::CredentialId id) const {
  return get_credential(storage_, std::move(id));
}

Task<Result<std::vector<cs::Credential>>> CredentialStore::list_for_identity(cs::CredentialIdentity identity) const {
  return list_credentials(storage_, std::move(identity));
}

Task<Result<cs::Credential>> CredentialStore::create(CreateCredentialRequest request) const {
  return create_credential(storage_, keys_, std::move(request));
}

Task<Result<cs::Credential>> CredentialStore::activate(cs::CredentialId id) const {
  Change change = [](cs::Credential& c) -> Result<void> {
    if (c.state != cs::CredentialState::Pending) {
      return qnl_error::fail("credential " + cs::to_string(c.id) + " is in state '" + std::string(cs::to_string(c.state)) +
                             "', can only activate from 'pending'");
    }
    c.state = cs::CredentialState::Active;
    c.activated_at = qnl_wire::utc_now();
    return {};
  };
  return update(storage_, std::move(id), std::move(change));
}

Task<Result<cs::Credential>> CredentialStore::attach_certificate(cs::CredentialId id,
                                                                 cs::CertificateReference certificate) const {
  Change change = [cert = std::move(certificate)](cs::Credential& c) mutable -> Result<void> {
    for (const auto& existing : c.cert_refs) {
      if (existing.key_id == cert.key_id) {
        return qnl_error::fail("credential " + cs::to_string(c.id) + " already has a certificate for key " +
                               cert.key_id);
      }
    }
    c.cert_refs.push_back(std::move(cert));
    return {};
  };
  return update(storage_, std::move(id), std::move(change));
}

Task<Result<cs::Credential>> CredentialStore::merge_enrollment_metadata(cs::CredentialId id,
                                                                        cs::TextMap entries) const {
  Change change = [entries = std::move(entries)](cs::Credential& c) mutable -> Result<void> {
    for (auto& [k, v] : entries) c.enrollment_metadata.insert_or_assign(k, std::move(v));
    return {};
  };
  return update(storage_, std::move(id), std::move(change));
}

Task<Result<void>> CredentialStore::remove(cs::CredentialId id, std::optional<std::string> reason) const {
  return delete_credential(storage_, std::move(id), std::move(reason));
}

}  // namespace qnl_credstore
