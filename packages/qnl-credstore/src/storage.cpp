#include "qnl_credstore/storage.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <utility>

#include "qnl_aws_lc_prov/digest.hpp"
#include "qnl_credstore/error.hpp"
#include "qnl_storage/kv_error.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qnl_wire/record.hpp"

namespace qnl_credstore {

namespace {

using qnl_error::Error;
using qnl_storage::KeyValueStore;
using qnl_storage::KvTransaction;
using qnl_storage::VersionedValue;
using Bytes = std::vector<std::uint8_t>;

std::unexpected<Error> failure(Error e) { return std::unexpected(std::move(e)); }

std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

template <class E>
std::string_view wire_name(E value) {
  return qnl_wire::schema<E>.variants[static_cast<std::size_t>(value)].name;
}

const foundation::DigestProvider& software_digests() {
  static const std::shared_ptr<const foundation::DigestProvider> provider = qnl_aws_lc_prov::new_aws_lc_digest_provider();
  return *provider;
}

// SHA-256 of `data` from the software digest provider.
Task<Result<qv_ai_domain::DigestData>> sha256(std::span<const std::uint8_t> data) {
  auto step = software_digests().digest(foundation::DigestAlgorithm::Sha256, data);
  auto d = co_await std::move(step);
  if (!d) co_return failure(Error::from(std::move(d.error())));
  co_return qv_ai_domain::DigestData{d->algorithm, std::move(d->bytes)};
}

// The JSON string a key index entry holds.
Bytes key_index_value(std::string_view id_text) {
  const std::string json = qnl_wire::to_json(std::string(id_text));
  return {json.begin(), json.end()};
}

// Whether the key index entry `read` names a credential other than `id_text`.
Result<bool> names_another(const Result<VersionedValue>& read, std::string_view id_text) {
  if (!read) {
    if (qnl_storage::is_not_found(read.error())) return false;
    return failure(read.error());
  }
  auto v = qnl_wire::parse_json(text_of(read->value));
  return v && v->is_string() && v->as_string() != id_text;
}

// Puts the list under `key`, or deletes the key when the list is empty.
Task<Result<void>> put_index(KvTransaction& txn, const std::string& key, const IndexList& list) {
  if (list.empty()) {
    auto step = txn.remove(key);
    co_return co_await std::move(step);
  }
  VersionedValue value{std::nullopt, index_json(list)};
  auto step = txn.put(key, std::move(value));
  co_return co_await std::move(step);
}

// Ends the transaction: commits after `body` succeeded, rolls back otherwise.
Task<Result<void>> finish(KvTransaction& txn, Result<void> body) {
  if (!body) {
    auto undo = txn.rollback();
    (void)co_await std::move(undo);
    co_return body;
  }
  auto step = txn.commit();
  co_return co_await std::move(step);
}

Result<cs::Credential> parse_credential(std::span<const std::uint8_t> bytes, std::string message) {
  auto c = cs::credential_from_json(bytes);
  if (!c) return failure(Error::from(std::move(c.error())).context(std::move(message)));
  return std::move(*c);
}

// What a write needs of the record it replaces.
struct Previous {
  cs::CredentialIdentity identity;
  cs::CredentialState state;
  std::vector<std::string> key_ids;
};

std::vector<std::string> key_ids_of(const cs::Credential& c) {
  std::vector<std::string> ids;
  for (const auto& k : c.key_refs) {
    if (std::find(ids.begin(), ids.end(), k.key_id) == ids.end()) ids.push_back(k.key_id);
  }
  return ids;
}

// Reads the stored record inside the transaction and checks the expected version.
Task<Result<std::optional<Previous>>> read_previous(KvTransaction& txn, const std::string& record_key,
                                                    std::optional<std::uint64_t> expected) {
  using Out = std::optional<Previous>;
  auto step = txn.get(record_key);
  auto stored = co_await std::move(step);
  if (!stored) {
    if (!qnl_storage::is_not_found(stored.error())) co_return failure(std::move(stored.error()));
    if (expected && *expected != 0) {
      co_return qnl_error::fail("credential does not exist but expected version " + std::to_string(*expected));
    }
    co_return Out{};
  }
  const std::uint64_t found = stored->version.value_or(0);
  if (expected && found != *expected) {
    co_return failure(to_error(CredentialStoreError::version_conflict(*expected, found)));
  }
  auto c = cs::credential_from_json(stored->value);
  if (!c) {
    // Without an expected version a record that cannot be read is simply replaced; its index
    // entries cannot be known.
    if (!expected) co_return Out{};
    co_return failure(Error::from(std::move(c.error())).context("failed to deserialize existing credential"));
  }
  co_return Out{Previous{std::move(c->identity), c->state, key_ids_of(*c)}};
}

struct WritePlan {
  const cs::Credential& credential;
  std::string id_text;
  std::string record_key;
  Bytes json;
  std::vector<std::string> key_index_keys;  // of the credential's key references
  std::optional<std::uint64_t> expected;
};

Task<Result<void>> write_in(KvTransaction& txn, const WritePlan& plan) {
  const cs::Credential& c = plan.credential;
  auto reading = read_previous(txn, plan.record_key, plan.expected);
  auto previous = co_await std::move(reading);
  if (!previous) co_return failure(std::move(previous.error()));

  VersionedValue record{c.version, plan.json};
  auto put_record = txn.put(plan.record_key, std::move(record));
  if (auto r = co_await std::move(put_record); !r) co_return r;

  // Identity index: the id leaves the list of an identity the record no longer has.
  const std::string identity_key = identity_index_key(c.identity);
  if (*previous) {
    std::string old_key = identity_index_key((*previous)->identity);
    if (old_key != identity_key) {
      auto removing = index_remove(txn, old_key, plan.id_text);
      auto list = co_await std::move(removing);
      if (!list) co_return failure(std::move(list.error()));
      auto writing = put_index(txn, old_key, *list);
      if (auto r = co_await std::move(writing); !r) co_return r;
    }
  }
  {
    auto adding = index_add(txn, identity_key, plan.id_text);
    auto list = co_await std::move(adding);
    if (!list) co_return failure(std::move(list.error()));
    auto writing = put_index(txn, identity_key, *list);
    if (auto r = co_await std::move(writing); !r) co_return r;
  }

  // State index.
  const std::string state_key = state_index_key(c.state);
  if (*previous && (*previous)->state != c.state) {
    std::string old_key = state_index_key((*previous)->state);
    auto removing = index_remove(txn, old_key, plan.id_text);
    auto list = co_await std::move(removing);
    if (!list) co_return failure(std::move(list.error()));
    auto writing = put_index(txn, old_key, *list);
    if (auto r = co_await std::move(writing); !r) co_return r;
  }
  {
    auto adding = index_add(txn, state_key, plan.id_text);
    auto list = co_await std::move(adding);
    if (!list) co_return failure(std::move(list.error()));
    auto writing = put_index(txn, state_key, *list);
    if (auto r = co_await std::move(writing); !r) co_return r;
  }

  // Key index: every key of the record names it; a key it dropped stops naming it.
  for (const auto& key : plan.key_index_keys) {
    VersionedValue value{std::nullopt, key_index_value(plan.id_text)};
    auto writing = txn.put(key, std::move(value));
    if (auto r = co_await std::move(writing); !r) co_return r;
  }
  if (*previous) {
    const std::vector<std::string> kept = key_ids_of(c);
    for (const auto& old_id : (*previous)->key_ids) {
      if (std::find(kept.begin(), kept.end(), old_id) != kept.end()) continue;
      auto hashing = key_index_key(old_id);
      auto key = co_await std::move(hashing);
      if (!key) co_return failure(std::move(key.error()));
      auto reading_key = txn.get(*key);
      auto held = co_await std::move(reading_key);
      auto other = names_another(held, plan.id_text);
      if (!other) co_return failure(std::move(other.error()));
      if (*other) continue;
      auto removing = txn.remove(*key);
      if (auto r = co_await std::move(removing); !r) co_return r;
    }
  }
  co_return Result<void>{};
}

Task<Result<void>> write_credential(KeyValueStore& kv, cs::Credential credential, std::optional<std::uint64_t> expected) {
  WritePlan plan{credential, cs::to_string(credential.id), credential_key(credential.id),
                 cs::to_json_bytes(credential), {}, expected};
  for (const auto& key_id : key_ids_of(credential)) {
    auto hashing = key_index_key(key_id);
    auto key = co_await std::move(hashing);
    if (!key) co_return failure(std::move(key.error()));
    plan.key_index_keys.push_back(std::move(*key));
  }
  auto opening = kv.begin();
  auto txn = co_await std::move(opening);
  if (!txn) co_return failure(std::move(txn.error()));
  auto body = write_in(**txn, plan);
  auto done = co_await std::move(body);
  auto ending = finish(**txn, std::move(done));
  co_return co_await std::move(ending);
}

Task<Result<void>> remove_in(KvTransaction& txn, const cs::CredentialId& id, std::optional<std::string> reason) {
  const std::string id_text = cs::to_string(id);
  const std::string record_key = credential_key(id);
  auto step = txn.get(record_key);
  auto stored = co_await std::move(step);
  if (!stored) co_return failure(std::move(stored.error()).context("failed to get credential " + id_text));
  auto parsed = parse_credential(stored->value, "failed to deserialize credential " + id_text);
  if (!parsed) co_return failure(std::move(parsed.error()));
  cs::Credential c = std::move(*parsed);
  c.version = stored->version.value_or(0);

  const Bytes json = cs::to_json_bytes(c);
  auto hashing = sha256(json);
  auto digest = co_await std::move(hashing);
  if (!digest) co_return failure(std::move(digest.error()));
  const auto tombstone = cs::CredentialTombstone::of(c, std::move(reason), std::move(*digest));

  VersionedValue tomb{std::nullopt, cs::to_json_bytes(tombstone)};
  auto put_tomb = txn.put(tombstone_key(id), std::move(tomb));
  if (auto r = co_await std::move(put_tomb); !r) co_return r;
  auto del_record = txn.remove(record_key);
  if (auto r = co_await std::move(del_record); !r) co_return r;

  const std::array<std::string, 2> list_keys{identity_index_key(c.identity), state_index_key(c.state)};
  for (const std::string& key : list_keys) {
    auto removing = index_remove(txn, key, id_text);
    auto list = co_await std::move(removing);
    if (!list) co_return failure(std::move(list.error()));
    auto writing = put_index(txn, key, *list);
    if (auto r = co_await std::move(writing); !r) co_return r;
  }

  // A key index entry that another credential has taken over stays with it.
  for (const auto& key_id : key_ids_of(c)) {
    auto hashing_key = key_index_key(key_id);
    auto key = co_await std::move(hashing_key);
    if (!key) co_return failure(std::move(key.error()));
    auto reading_key = txn.get(*key);
    auto held = co_await std::move(reading_key);
    auto other = names_another(held, id_text);
    if (!other) co_return failure(std::move(other.error()));
    if (*other) continue;
    auto removing = txn.remove(*key);
    if (auto r = co_await std::move(removing); !r) co_return r;
  }
  co_return Result<void>{};
}

Task<Result<IndexList>> read_index(KvTransaction& txn, const std::string& key) {
  auto step = txn.get(key);
  auto read = co_await std::move(step);
  co_return index_list_of(key, read);
}

}  // namespace

// ---- key texts

std::string credential_key(const cs::CredentialId& id) { return std::string(kCredentialPrefix) + cs::to_string(id); }

std::string tombstone_key(const cs::CredentialId& id) { return std::string(kTombstonePrefix) + cs::to_string(id); }

std::string identity_key_text(const cs::CredentialIdentity& identity) {
  std::string out(qnl_wire::schema<cs::CredentialIdentity>.variants[identity.index()].name);
  out += ':';
  switch (identity.index()) {
    case 0:
      out += qv_ai_domain::to_string(std::get<0>(identity));
      break;
    case 1: {
      const auto& u = std::get<1>(identity);
      out += wire_name(u.kind);
      out += ':';
      out += qnl_wire::format_uuid(u.id);
      break;
    }
    case 2: {
      const auto& u = std::get<2>(identity);
      out += wire_name(u.kind);
      out += ':';
      out += qnl_wire::format_ulid(u.id);
      break;
    }
    default:
      out += std::get<3>(identity);
      break;
  }
  return out;
}

std::string identity_index_key(const cs::CredentialIdentity& identity) {
  return std::string(kIdentityIndexPrefix) + identity_key_text(identity);
}

std::string state_index_key(cs::CredentialState state) {
  return std::string(kStateIndexPrefix) + std::string(cs::to_string(state));
}

Task<Result<std::string>> key_index_key(std::string key_id) {
  const Bytes data(key_id.begin(), key_id.end());
  auto hashing = sha256(data);
  auto digest = co_await std::move(hashing);
  if (!digest) co_return failure(std::move(digest.error()));
  const std::size_t n = std::min<std::size_t>(16, digest->digest.size());
  co_return std::string(kKeyIndexPrefix) + qnl_wire::hex_encode(std::span(digest->digest.data(), n));
}

// ---- index lists

Result<IndexList> index_list_of(std::string_view key, const Result<VersionedValue>& read) {
  const std::string message = "failed to read index " + std::string(key);
  if (!read) {
    if (qnl_storage::is_not_found(read.error())) return IndexList{};
    return failure(read.error().context(message));
  }
  auto v = qnl_wire::parse_json(text_of(read->value));
  if (!v) return failure(Error::from(qnl_storage::KvError::serialization(v.error().text())).context(message));
  if (!v->is_array()) return failure(Error("expected a JSON array of credential ids").context(message));
  IndexList out;
  for (const auto& e : v->as_array()) {
    if (e.is_string()) out.push_back(e.as_string());
  }
  return out;
}

IndexList index_with(IndexList list, std::string_view id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.emplace_back(id);
  return list;
}

IndexList index_without(IndexList list, std::string_view id) {
  std::erase(list, id);
  return list;
}

std::vector<std::uint8_t> index_json(const IndexList& list) {
  const std::string json = qnl_wire::to_json(list);
  return {json.begin(), json.end()};
}

Task<Result<IndexList>> index_add(KvTransaction& txn, std::string key, std::string id) {
  auto reading = read_index(txn, key);
  auto list = co_await std::move(reading);
  if (!list) co_return failure(std::move(list.error()));
  co_return index_with(std::move(*list), id);
}

Task<Result<IndexList>> index_remove(KvTransaction& txn, std::string key, std::string id) {
  auto reading = read_index(txn, key);
  auto list = co_await std::move(reading);
  if (!list) co_return failure(std::move(list.error()));
  co_return index_without(std::move(*list), id);
}

// ---- records

Task<Result<cs::Credential>> load_credential(KeyValueStore& kv, cs::CredentialId id) {
  const std::string id_text = cs::to_string(id);
  const std::string record_key = credential_key(id);
  auto step = kv.get(record_key);
  auto stored = co_await std::move(step);
  if (!stored) co_return failure(std::move(stored.error()).context("failed to get credential " + id_text));
  auto c = parse_credential(stored->value, "failed to deserialize credential " + id_text);
  if (!c) co_return failure(std::move(c.error()));
  c->version = stored->version.value_or(0);
  co_return std::move(*c);
}

Task<Result<void>> store_credential(KeyValueStore& kv, cs::Credential credential) {
  auto writing = write_credential(kv, std::move(credential), std::nullopt);
  co_return co_await std::move(writing);
}

Task<Result<void>> store_credential_versioned(KeyValueStore& kv, cs::Credential credential, std::uint64_t expected) {
  auto writing = write_credential(kv, std::move(credential), expected);
  co_return co_await std::move(writing);
}

Task<Result<void>> remove_credential(KeyValueStore& kv, cs::CredentialId id, std::optional<std::string> reason) {
  auto opening = kv.begin();
  auto txn = co_await std::move(opening);
  if (!txn) co_return failure(std::move(txn.error()));
  auto body = remove_in(**txn, id, std::move(reason));
  auto done = co_await std::move(body);
  auto ending = finish(**txn, std::move(done));
  co_return co_await std::move(ending);
}

Task<Result<std::vector<std::string>>> list_identity_ids(KeyValueStore& kv, cs::CredentialIdentity identity) {
  const std::string key = identity_index_key(identity);
  auto step = kv.get_json(key);
  auto v = co_await std::move(step);
  if (!v) {
    if (qnl_storage::is_not_found(v.error())) co_return std::vector<std::string>{};
    co_return failure(std::move(v.error()));
  }
  std::vector<std::string> out;
  if (!v->is_array()) co_return out;
  for (const auto& e : v->as_array()) {
    if (e.is_string()) out.push_back(e.as_string());
  }
  co_return out;
}

}  // namespace qnl_credstore
